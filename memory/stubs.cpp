// Services the module does not provide. None of them reads its arguments.
#include "kelu_codec.h"

extern "C" {

int32_t __Kelu_C_Memory_Mlock__(const void *, uint64_t) noexcept { return KELU_MEM_ENOTSUP; }

int32_t __Kelu_C_Memory_Munlock__(const void *, uint64_t) noexcept { return KELU_MEM_ENOTSUP; }

void *__Kelu_C_Memory_Mmap__(void *, uint64_t, int32_t, int32_t) noexcept { return nullptr; }

int32_t __Kelu_C_Memory_Munmap__(void *, uint64_t) noexcept { return KELU_MEM_ENOTSUP; }

int32_t __Kelu_C_Memory_Madvise__(void *, uint64_t, int32_t) noexcept { return KELU_MEM_ENOTSUP; }

int32_t __Kelu_C_Memory_Mprotect__(void *, uint64_t, int32_t) noexcept { return KELU_MEM_ENOTSUP; }

}  // extern "C"
