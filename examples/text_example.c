/* kelu_text from C: a UTF-8 text encoded with the fold and a replacement,
 * each substitution told, then decoded back to UTF-16 into a buffer of the
 * caller's. Built as C99 and run by the tests. */
#include <stdio.h>
#include <string.h>

#include "kelu_text.h"

static int tell(void *context, const kelu_text_substitution *s) {
    char label[11];
    kelu_text_label(s->code_point, label);
    printf("  character %llu (%s) %s\n", (unsigned long long)s->index, label,
           s->outcome == KELU_TEXT_FOLDED ? "folded" : "replaced");
    ++*(int *)context;
    return 0; /* go on */
}

int main(void) {
    const char *text =
        "\xD9\xB1\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80?";
    int told = 0;
    kelu_text_policy policy = {0};
    kelu_text_failure failure;
    uint8_t *bytes = NULL;
    size_t length = 0;
    uint16_t units[64];
    size_t read = 0, written = 0;

    policy.fold = 1;
    policy.fallback = KELU_TEXT_FALLBACK_REPLACE; /* U+061F for what has no fold */
    policy.observer = tell;
    policy.context = &told;
    if (kelu_text_encode(text, strlen(text), KELU_TEXT_UTF8, &policy, &bytes, &length, &failure) !=
        KELU_TEXT_OK) {
        printf("encode: %s\n", failure.message);
        return 1;
    }
    printf("%zu UTF-8 bytes became %zu bytes, %d substituted\n", strlen(text), length, told);

    if (kelu_text_decode_into(bytes, length, KELU_TEXT_UTF16, KELU_TEXT_DECODE_STRICT, 0, units,
                              sizeof units / sizeof units[0], &read, &written,
                              &failure) != KELU_TEXT_OK) {
        printf("decode: %s\n", failure.message);
        kelu_text_free(bytes);
        return 1;
    }
    printf("decoded to %zu UTF-16 units; the first is U+%04X\n", written, (unsigned)units[0]);
    kelu_text_free(bytes);

    /* Strict, the first character the encoding lacks stops it, with its place. */
    if (kelu_text_encode(text, strlen(text), KELU_TEXT_UTF8, NULL, &bytes, &length, &failure) !=
        KELU_TEXT_OK)
        printf("strict: %s (bytes %llu to %llu)\n", failure.message,
               (unsigned long long)failure.position, (unsigned long long)failure.end);
    return told == 4 && written == 14 && failure.status == KELU_TEXT_ERR_INVALID_INPUT ? 0 : 1;
}
