/* The public header compiled as strict C99, used the way a C caller uses it. */
#include "kelu_codec.h"

#include <stdio.h>

/* C99 has no static assertion, so a false condition gives the array size -1, which stops the
   compilation. */
typedef char assert_record_size[(sizeof(kelu_codec) == 32) ? 1 : -1];
typedef char assert_buffer_offset[(offsetof(kelu_codec, buffer) == 16) ? 1 : -1];
typedef char assert_capacity_offset[(offsetof(kelu_codec, capacity) == 24) ? 1 : -1];
typedef char assert_block_size[(sizeof(kelu_mem_block) == 16) ? 1 : -1];
/* Divides bytes by record size to count entries: 128 records of 16 bytes make 2048. */
typedef char
    assert_registry_size[(sizeof __Kelu_C_Memory_Registry__ / sizeof(kelu_mem_block) == 128) ? 1
                                                                                             : -1];

int main(void) {
    kelu_codec state = kelu_codec_init();
    void *block = __Kelu_C_Memory_Allocate__(64);
    /* Read while the block is still held, so the leak check must answer false here. */
    bool was_live = !__Kelu_C_Memory_Debug_Leak_Check__();
    /* Expects the first allocation in record 0 and a count of 1, so kelu_codec_init must not have
       taken a record. */
    int ok = block != NULL && was_live && __Kelu_C_Memory_Count__ == 1 &&
             __Kelu_C_Memory_Registry__[0].ptr == block && __Kelu_C_Memory_Registry__[0].size == 64;
    __Kelu_C_Memory_Deallocate__(block);
    kelu_codec_close(&state);
    /* Only meaningful after both releases above; earlier, the live block would fail it. */
    ok = ok && __Kelu_C_Memory_Debug_Leak_Check__() && state.buffer == NULL;
    puts(ok ? "C caller: ok" : "C caller: FAILED");
    return ok ? 0 : 1;
}
