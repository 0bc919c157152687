/* Compiled, never run, as every C and C++ standard the header is meant for
 * (header_standards.cmake). Used as a caller should use it, it compiles
 * without a single warning. With KELU_DROP_RESULTS it also drops each result
 * the header marks as one to use, and exactly the lines marked "must warn"
 * get a warning: no marked result can be dropped silently, and no other. */
#include "kelu_codec.h"

int use_the_header(const uint8_t *bytes, uint64_t len);

int use_the_header(const uint8_t *bytes, uint64_t len) {
    uint32_t *code_points = NULL;
    uint8_t *encoded = NULL;
    uint64_t count = 0;
    uint64_t encoded_len = 0;
    kelu_mem_pool pool = {NULL, 0, 0};
    void *block = NULL;
    int ok = 1;

    kelu_codec state = kelu_codec_init();
    state = kelu_decode(state, bytes, len, &code_points, &count);
    ok = ok && state.status == KELU_OK && count <= KELU_DECODE_MAX_CODE_POINTS;
    state = kelu_encode(state, code_points, count, &encoded, &encoded_len);
    ok = ok && state.status == KELU_OK && encoded_len <= KELU_ENCODE_MAX_BYTES;
    kelu_codec_close(&state);

    block = __Kelu_C_Memory_Allocate__(16);
    block = __Kelu_C_Memory_Realloc__(block, 32);
    __Kelu_C_Memory_Deallocate__(block);
    block = __Kelu_C_Memory_Calloc__(2, 8);
    __Kelu_C_Memory_Deallocate__(block);
    block = __Kelu_C_Memory_Aligned_Alloc__(16, 16);
    __Kelu_C_Memory_Deallocate__(block);
    if (__Kelu_C_Memory_Pool_Init__(&pool, 8, 4) == KELU_MEM_OK) {
        block = __Kelu_C_Memory_Pool_Alloc__(&pool);
        __Kelu_C_Memory_Pool_Free__(&pool, block);
    }

    /* Results a caller may leave unread: these never warn. */
    __Kelu_C_Memory_Pool_Init__(&pool, 8, 4);
    __Kelu_C_Memory_Error_Recovery__(&block, 8);
    __Kelu_C_Memory_Get_Size__(block);
    __Kelu_C_Memory_Bounds_Check__(block, 8);
    __Kelu_C_Memory_Memset__(block, 0, 8);
    __Kelu_C_Memory_Dispatcher__(KELU_MEM_OP_BARRIER, 0, 0, 0, NULL);
    get_codepoints("", code_points, 0);
    __Kelu_C_Memory_Deallocate__(pool.storage);

#ifdef KELU_DROP_RESULTS
    kelu_codec_init();                                              /* must warn */
    kelu_decode(state, bytes, len, &code_points, &count);           /* must warn */
    kelu_encode(state, code_points, count, &encoded, &encoded_len); /* must warn */
    __Kelu_C_Memory_Allocate__(16);                                 /* must warn */
    __Kelu_C_Memory_Realloc__(block, 32);                           /* must warn */
    __Kelu_C_Memory_Calloc__(2, 8);                                 /* must warn */
    __Kelu_C_Memory_Aligned_Alloc__(16, 16);                        /* must warn */
    __Kelu_C_Memory_Pool_Alloc__(&pool);                            /* must warn */
#endif
    return ok;
}
