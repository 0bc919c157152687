/* A short tour of the tracked memory module: allocate, resize and release
 * blocks, printing the registry after each step. */
#include <inttypes.h>
#include <stdio.h>

#include "kelu_codec.h"

static void show(const char *step) {
    uint64_t i;
    kelu_mem_stats stats;
    /* A fresh snapshot is taken on each call, so the totals match the entries printed below: no
       tracked block is made or released in between. */
    __Kelu_C_Memory_Get_Stats__(&stats);
    printf("%-28s %" PRIu64 " block(s), %" PRIu64 " bytes:", step, stats.block_count,
           stats.bytes_in_use);
    for (i = 0; i < __Kelu_C_Memory_Count__; ++i) {
        printf(" [%" PRIu64 "] %" PRIu64, i, __Kelu_C_Memory_Registry__[i].size);
    }
    putchar('\n');
}

int main(void) {
    void *a = __Kelu_C_Memory_Allocate__(100);
    void *b = __Kelu_C_Memory_Calloc__(4, 64);
    void *c = __Kelu_C_Memory_Aligned_Alloc__(16, 48);
    show("allocate 100, 4x64, 48:");
    a = __Kelu_C_Memory_Realloc__(a, 4096);
    show("resize the first to 4096:");
    /* One byte past the largest size accepted, so NULL is the expected answer and the registry
       line is printed only on refusal. */
    if (__Kelu_C_Memory_Allocate__(KELU_MEM_MAX_SIZE + 1) == NULL) {
        show("refuse 1 MiB + 1:");
    }
    __Kelu_C_Memory_Deallocate__(b);
    show("release 4x64:");
    __Kelu_C_Memory_Deallocate__(a);
    __Kelu_C_Memory_Deallocate__(c);
    show("release the rest:");
    /* The exit code is 0 only when the leak check passes, so every block must be released before
       this point. */
    return __Kelu_C_Memory_Debug_Leak_Check__() ? 0 : 1;
}
