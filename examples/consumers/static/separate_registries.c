/* A static kelu_codec and kelu_text in one program: each keeps its own
 * registry of live blocks. The program fills the core's registry to its last
 * entry; kelu_text still converts, as its core is its own. */
#include <stdio.h>

#include "kelu_codec.h"
#include "kelu_text.h"

int main(void) {
    void *held[KELU_MEM_MAX_BLOCKS];
    int count = 0;
    while (count < KELU_MEM_MAX_BLOCKS && (held[count] = __Kelu_C_Memory_Allocate__(16)) != NULL)
        ++count;

    const char text[] = "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"; /* four Arabic letters */
    uint8_t *bytes = NULL;
    size_t length = 0;
    kelu_text_failure failure;
    const int32_t status =
        kelu_text_encode(text, sizeof text - 1, KELU_TEXT_UTF8, NULL, &bytes, &length, &failure);
    printf("the core's registry holds %d blocks; kelu_text: status %d, %zu bytes\n", count,
           (int)status, length);
    if (status == KELU_TEXT_OK) kelu_text_free(bytes);
    for (int i = 0; i < count; ++i) __Kelu_C_Memory_Deallocate__(held[i]);
    return count == KELU_MEM_MAX_BLOCKS && status == KELU_TEXT_OK && length == 4 ? 0 : 1;
}
