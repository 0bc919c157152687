"""The library through ctypes: its constants, records and functions, declared
exactly as the header has them, and the loading of the library itself.

The library loaded is the one named by the environment variable
KELU_CODEC_LIBRARY when it is set, else the copy installed inside this package,
else a system-wide installation found by the platform's library search. A bare
file name is never tried, so nothing is loaded from the current directory.
"""

import ctypes
from typing import Dict, List, Optional, Tuple

from ._loading import load

# Constants of the header, every one of them (the tests compare the two).
KELU_OK = 0
KELU_ERR_ARGUMENT = 1
KELU_ERR_NO_MEMORY = 2
KELU_ERR_INVALID_INPUT = 3
KELU_ERR_TRUNCATED_ESCAPE = 5
KELU_ESCAPE = 0x1C

# One call's output ceiling: code points from the decoder, bytes from the encoder.
KELU_DECODE_MAX_CODE_POINTS = 262144
KELU_ENCODE_MAX_BYTES = 1048576

KELU_MEM_MAX_BLOCKS = 128
KELU_MEM_MAX_SIZE = 1048576
KELU_MEM_OK = 0
KELU_MEM_EINVAL = 1
KELU_MEM_ENOTSUP = 2
KELU_MEM_ENOMEM = 6
KELU_MEM_POOL_HEADER_SIZE = 32

KELU_MEM_OP_READ = 0
KELU_MEM_OP_WRITE = 1
KELU_MEM_OP_ALLOCATE = 2
KELU_MEM_OP_DEALLOCATE = 3
KELU_MEM_OP_REALLOC = 4
KELU_MEM_OP_MEMSET = 5
KELU_MEM_OP_MEMCPY = 6
KELU_MEM_OP_MEMCMP = 7
KELU_MEM_OP_BOUNDS_CHECK = 8
KELU_MEM_OP_CALLOC = 9
KELU_MEM_OP_ALIGNED_ALLOC = 10
KELU_MEM_OP_POOL_INIT = 11
KELU_MEM_OP_POOL_ALLOC = 12
KELU_MEM_OP_POOL_FREE = 13
KELU_MEM_OP_GET_SIZE = 14
KELU_MEM_OP_GET_STATS = 15
KELU_MEM_OP_DEBUG_LEAK_CHECK = 16
KELU_MEM_OP_SECURE_WIPE = 17
KELU_MEM_OP_MLOCK = 18
KELU_MEM_OP_MUNLOCK = 19
KELU_MEM_OP_MMAP = 22
KELU_MEM_OP_MUNMAP = 23
KELU_MEM_OP_MADVISE = 24
KELU_MEM_OP_MPROTECT = 25
KELU_MEM_OP_GET_MALLINFO = 26
KELU_MEM_OP_ERROR_RECOVERY = 27
KELU_MEM_OP_BARRIER = 28
KELU_MEM_OP_CUSTOM_ALLOC_INIT = 29

STATUS_NAMES = {
    KELU_OK: "KELU_OK",
    KELU_ERR_ARGUMENT: "KELU_ERR_ARGUMENT",
    KELU_ERR_NO_MEMORY: "KELU_ERR_NO_MEMORY",
    KELU_ERR_INVALID_INPUT: "KELU_ERR_INVALID_INPUT",
    KELU_ERR_TRUNCATED_ESCAPE: "KELU_ERR_TRUNCATED_ESCAPE",
}

# ----------------------------------------------------------------------------
# Records, field for field as the header lays them out.

c_uintptr = ctypes.c_size_t  # uintptr_t: pointer-sized unsigned on every supported target
c_uint8_p = ctypes.POINTER(ctypes.c_uint8)
c_uint32_p = ctypes.POINTER(ctypes.c_uint32)
c_uint64_p = ctypes.POINTER(ctypes.c_uint64)
kelu_mem_op = ctypes.c_uint8


class kelu_codec(ctypes.Structure):
    _fields_ = [
        ("status", ctypes.c_int32),
        ("position", ctypes.c_uint32),
        ("value", ctypes.c_uint32),
        ("buffer", c_uint8_p),
        ("capacity", ctypes.c_uint64),
    ]


class kelu_mem_block(ctypes.Structure):
    _fields_ = [("ptr", ctypes.c_void_p), ("size", ctypes.c_uint64)]


class kelu_mem_stats(ctypes.Structure):
    _fields_ = [
        ("bytes_in_use", ctypes.c_uint64),
        ("reserved", ctypes.c_uint64),
        ("block_count", ctypes.c_uint64),
    ]


ALLOCATE_FN = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_uint64)
DEALLOCATE_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
REALLOCATE_FN = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint64)


class kelu_mem_allocator(ctypes.Structure):
    _fields_ = [
        ("allocate", ALLOCATE_FN),
        ("deallocate", DEALLOCATE_FN),
        ("reallocate", REALLOCATE_FN),
    ]


class kelu_mem_mallinfo(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint64) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd",
        "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]


class kelu_mem_pool(ctypes.Structure):
    _fields_ = [
        ("storage", ctypes.c_void_p),
        ("block_size", ctypes.c_uint64),
        ("block_count", ctypes.c_uint64),
    ]


# ----------------------------------------------------------------------------
# Functions: name -> (restype, argtypes).

_c = ctypes
_void_p = _c.c_void_p
_u64 = _c.c_uint64
_i32 = _c.c_int32

FUNCTIONS: Dict[str, Tuple[Optional[type], List[type]]] = {
    "kelu_codec_init": (kelu_codec, []),
    "kelu_codec_close": (None, [_c.POINTER(kelu_codec)]),
    "kelu_decode": (kelu_codec, [kelu_codec, c_uint8_p, _u64,
                                 _c.POINTER(c_uint32_p), c_uint64_p]),
    "kelu_encode": (kelu_codec, [kelu_codec, c_uint32_p, _u64,
                                 _c.POINTER(c_uint8_p), c_uint64_p]),
    "get_codepoints": (_u64, [_c.c_char_p, c_uint32_p, _u64]),
    "__Kelu_C_Memory_Init__": (None, []),
    "__Kelu_C_Memory_Allocate__": (_void_p, [_u64]),
    "__Kelu_C_Memory_Realloc__": (_void_p, [_void_p, _u64]),
    "__Kelu_C_Memory_Deallocate__": (None, [_void_p]),
    "__Kelu_C_Memory_Calloc__": (_void_p, [_u64, _u64]),
    "__Kelu_C_Memory_Aligned_Alloc__": (_void_p, [_u64, _u64]),
    "__Kelu_C_Memory_Error_Recovery__": (_i32, [_c.POINTER(_void_p), _u64]),
    "__Kelu_C_Memory_Get_Size__": (_u64, [_void_p]),
    "__Kelu_C_Memory_Get_Stats__": (_i32, [_c.POINTER(kelu_mem_stats)]),
    "__Kelu_C_Memory_Debug_Leak_Check__": (_c.c_bool, []),
    "__Kelu_C_Memory_Custom_Alloc_Init__": (_i32, [_c.POINTER(kelu_mem_allocator)]),
    "__Kelu_C_Memory_Bounds_Check__": (_c.c_bool, [_void_p, _u64]),
    "__Kelu_C_Memory_Read__": (_i32, [_void_p, _void_p, _u64]),
    "__Kelu_C_Memory_Write__": (_i32, [_void_p, _void_p, _u64]),
    "__Kelu_C_Memory_Memset__": (_i32, [_void_p, _i32, _u64]),
    "__Kelu_C_Memory_Memcpy__": (_i32, [_void_p, _void_p, _u64]),
    "__Kelu_C_Memory_Memcmp__": (_i32, [_void_p, _void_p, _u64]),
    "__Kelu_C_Memory_Secure_Wipe__": (_i32, [_void_p, _u64]),
    "__Kelu_C_Memory_Get_Mallinfo__": (_i32, [_c.POINTER(kelu_mem_mallinfo)]),
    "__Kelu_C_Memory_Barrier__": (None, []),
    "__Kelu_C_Memory_Mlock__": (_i32, [_void_p, _u64]),
    "__Kelu_C_Memory_Munlock__": (_i32, [_void_p, _u64]),
    "__Kelu_C_Memory_Mmap__": (_void_p, [_void_p, _u64, _i32, _i32]),
    "__Kelu_C_Memory_Munmap__": (_i32, [_void_p, _u64]),
    "__Kelu_C_Memory_Madvise__": (_i32, [_void_p, _u64, _i32]),
    "__Kelu_C_Memory_Mprotect__": (_i32, [_void_p, _u64, _i32]),
    "__Kelu_C_Memory_Pool_Init__": (_i32, [_c.POINTER(kelu_mem_pool), _u64, _u64]),
    "__Kelu_C_Memory_Pool_Alloc__": (_void_p, [_c.POINTER(kelu_mem_pool)]),
    "__Kelu_C_Memory_Pool_Free__": (None, [_c.POINTER(kelu_mem_pool), _void_p]),
    "__Kelu_C_Memory_Dispatcher__": (_i32, [kelu_mem_op, c_uintptr, c_uintptr, _u64, _void_p]),
}

# Exported objects: name -> ctypes type.
OBJECTS: Dict[str, type] = {
    "__Kelu_C_Memory_Registry__": kelu_mem_block * KELU_MEM_MAX_BLOCKS,
    "__Kelu_C_Memory_Count__": ctypes.c_uint64,
}


lib = load("kelu_codec", "KELU_CODEC_LIBRARY", FUNCTIONS)

registry = OBJECTS["__Kelu_C_Memory_Registry__"].in_dll(lib.handle, "__Kelu_C_Memory_Registry__")
"""The live records of the tracked memory module, read in place; the first
block_count() entries are live."""

_count = OBJECTS["__Kelu_C_Memory_Count__"].in_dll(lib.handle, "__Kelu_C_Memory_Count__")


def block_count() -> int:
    """The number of live tracked blocks of libkelu_codec (the exported
    registry count). The package's conversions never add to it: they run on
    kelu_text, whose private copy of the core has a registry of its own."""
    return int(_count.value)
