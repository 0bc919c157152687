/* Encodes a short Arabic greeting, decodes it back and checks that every code
 * point survives. Each output is copied out of the record's working buffer
 * before the next call, the record returned by each call replaces the one
 * passed in, and the record is closed at the end. Exits 0 on success. */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "kelu_codec.h"

/* "السلام عليكم؟ ۖ": peace be upon you, the Arabic question mark, and a
 * Quranic pause mark that takes two bytes. */
static const char greeting[] =
    "\xd8\xa7\xd9\x84\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 "
    "\xd8\xb9\xd9\x84\xd9\x8a\xd9\x83\xd9\x85\xd8\x9f \xdb\x96";

static int fail(const char *what, kelu_codec state) {
    fprintf(stderr, "%s: status %" PRId32 " at position %" PRIu32 ", value 0x%" PRIX32 "\n", what,
            state.status, state.position, state.value);
    return 1;
}

int main(void) {
    uint32_t code_points[64];
    uint32_t *decoded = NULL;
    uint8_t *bytes = NULL;
    uint64_t byte_count = 0, decoded_count = 0, i;
    uint64_t count = get_codepoints(greeting, code_points, 64);
    kelu_codec state = kelu_codec_init();
    kelu_mem_stats stats;
    void *copy;

    state = kelu_encode(state, code_points, count, &bytes, &byte_count);
    if (state.status != KELU_OK) return fail("encode", state);

    /* The bytes live in the record's buffer until the next call: copy them
     * into a tracked block of our own with the checked copy. */
    copy = __Kelu_C_Memory_Allocate__(byte_count);
    if (copy == NULL || __Kelu_C_Memory_Memcpy__(copy, bytes, byte_count) != 0) {
        fprintf(stderr, "copy refused\n");
        return 1;
    }
    printf("%" PRIu64 " code points -> %" PRIu64 " bytes:", count, byte_count);
    for (i = 0; i < byte_count; ++i) printf(" %02X", ((const uint8_t *)copy)[i]);
    putchar('\n');

    state = kelu_decode(state, copy, byte_count, &decoded, &decoded_count);
    if (state.status != KELU_OK) return fail("decode", state);
    if (decoded_count != count || memcmp(decoded, code_points, count * sizeof *decoded) != 0) {
        fprintf(stderr, "the decoded text differs from the original\n");
        return 1;
    }
    printf("decoded back to the same %" PRIu64 " code points\n", decoded_count);

    /* The ASCII question mark has no encoding (byte 0x3F is the Arabic one). */
    count = get_codepoints("Hi?", code_points, 64);
    state = kelu_encode(state, code_points, count, &bytes, &byte_count);
    if (state.status != KELU_ERR_INVALID_INPUT || state.position != 2 || state.value != 0x3F ||
        bytes != NULL) {
        return fail("encoding \"Hi?\" should stop at the question mark", state);
    }
    printf("\"Hi?\" stops at position %" PRIu32 ", value U+%04" PRIX32 "\n", state.position,
           state.value);

    __Kelu_C_Memory_Get_Stats__(&stats);
    printf("%" PRIu64 " tracked blocks, %" PRIu64 " bytes\n", stats.block_count,
           stats.bytes_in_use);
    __Kelu_C_Memory_Deallocate__(copy);
    kelu_codec_close(&state);
    if (!__Kelu_C_Memory_Debug_Leak_Check__()) {
        fprintf(stderr, "tracked blocks left after closing\n");
        return 1;
    }
    return 0;
}
