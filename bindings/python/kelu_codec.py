"""Python binding for kelu_codec, through ctypes.

The library is loaded from the path in the environment variable
KELU_CODEC_LIBRARY when it is set, else by the platform's usual search.

High-level calls:
    encode(text) -> bytes       text to the byte encoding
    decode(data) -> str         the byte encoding back to text
    read_utf8(data) -> list     UTF-8 to code points, as the library reads it

encode and decode raise KeluError (status, position, value) on the first
element they cannot convert; position counts code points of the text for
encode and bytes of the data for decode, over the whole input. Both split
long inputs into pieces that fit one call's ceiling, so any length works.

Every record and exported function is declared on `lib` with its exact
types, for callers who want the plain interface. The library keeps no locks:
the high-level calls here serialise themselves with a lock of this module,
but calls made directly through `lib` must be serialised by the caller.
"""

import ctypes
import ctypes.util
import os
import sys
import threading

__all__ = [
    "KeluError", "Codec", "encode", "decode", "read_utf8", "lib",
    "kelu_codec", "kelu_mem_block", "kelu_mem_stats", "kelu_mem_allocator",
    "kelu_mem_mallinfo", "kelu_mem_pool",
]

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

_STATUS_NAMES = {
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

FUNCTIONS = {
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
OBJECTS = {
    "__Kelu_C_Memory_Registry__": kelu_mem_block * KELU_MEM_MAX_BLOCKS,
    "__Kelu_C_Memory_Count__": ctypes.c_uint64,
}


def _library_candidates():
    path = os.environ.get("KELU_CODEC_LIBRARY")
    if path:
        return [path]
    found = ctypes.util.find_library("kelu_codec")
    names = [found] if found else []
    if sys.platform == "win32":
        names.append("kelu_codec.dll")
    elif sys.platform == "darwin":
        names += ["libkelu_codec.1.dylib", "libkelu_codec.dylib"]
    else:
        names += ["libkelu_codec.so.1", "libkelu_codec.so"]
    return names


def _load():
    errors = []
    for name in _library_candidates():
        try:
            return ctypes.CDLL(name)
        except OSError as error:
            errors.append(f"{name}: {error}")
    raise OSError("cannot load kelu_codec (set KELU_CODEC_LIBRARY to its path)\n  "
                  + "\n  ".join(errors))


class _Library:
    """The exported functions, declared, as attributes. (A ctypes library
    object itself refuses attribute names of the __Name__ form and hands out
    a fresh, undeclared function object for each lookup by key.)"""

    def __init__(self, handle):
        self.handle = handle
        for name, (restype, argtypes) in FUNCTIONS.items():
            function = handle[name]
            function.restype = restype
            function.argtypes = argtypes
            setattr(self, name, function)


lib = _Library(_load())

registry = OBJECTS["__Kelu_C_Memory_Registry__"].in_dll(lib.handle, "__Kelu_C_Memory_Registry__")
"""The live records of the tracked memory module, read in place; the first
block_count() entries are live."""

_count = OBJECTS["__Kelu_C_Memory_Count__"].in_dll(lib.handle, "__Kelu_C_Memory_Count__")


def block_count():
    """The number of live tracked blocks (the exported registry count)."""
    return _count.value


# ----------------------------------------------------------------------------
# High-level calls.


class KeluError(Exception):
    """A conversion stopped: status code, index of the failing element in the
    whole input, and the offending value, as the library reports them."""

    def __init__(self, status, position, value):
        self.status = status
        self.position = position
        self.value = value
        name = _STATUS_NAMES.get(status, str(status))
        super().__init__(f"{name} at position {position}, value 0x{value:X}")


# Conversions and close change the process-wide registry, which has no lock of its own.
_lock = threading.Lock()

_NATIVE_UTF32 = "utf-32-le" if sys.byteorder == "little" else "utf-32-be"


def _address(array, offset, pointer_type):
    return ctypes.cast(ctypes.addressof(array) + offset * ctypes.sizeof(array._type_),
                       pointer_type)


class Codec:
    """A codec record kept across calls, so that its working buffer is reused.
    Close it (or use it as a context manager) to release the buffer."""

    def __init__(self):
        self._state = lib.kelu_codec_init()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        with _lock:
            lib.kelu_codec_close(ctypes.byref(self._state))

    def _fail(self, offset):
        state = self._state
        raise KeluError(state.status, offset + state.position, state.value)

    def encode(self, text):
        """text (str) -> bytes. U+0000 has no encoding: the text is not a
        NUL-terminated string here, so a NUL fails like any other code point
        outside the map (KELU_ERR_INVALID_INPUT, its index, value 0). Lone
        surrogates reach the encoder as U+FFFD."""
        nul = text.find("\0")
        head = text if nul < 0 else text[:nul]
        code_points = (ctypes.c_uint32 * max(len(head), 1))()
        count = lib.get_codepoints(head.encode("utf-8", "surrogatepass") + b"\0",
                                   code_points, len(head))
        if count != len(head):  # strict UTF-8 of a str gives one value per character
            raise RuntimeError(f"get_codepoints read {count} code points of {len(head)}")
        # At most two bytes per code point, so a piece of half the ceiling always fits.
        step = KELU_ENCODE_MAX_BYTES // 2
        pieces = []
        output = c_uint8_p()
        output_len = ctypes.c_uint64()
        with _lock:
            for start in range(0, count, step):
                n = min(step, count - start)
                self._state = lib.kelu_encode(self._state, _address(code_points, start, c_uint32_p),
                                              n, ctypes.byref(output), ctypes.byref(output_len))
                if self._state.status != KELU_OK:
                    self._fail(start)
                pieces.append(ctypes.string_at(output, output_len.value))
        if nul >= 0:
            raise KeluError(KELU_ERR_INVALID_INPUT, nul, 0)
        return b"".join(pieces)

    def decode(self, data):
        """bytes-like in the byte encoding -> str."""
        data = bytes(data)
        buffer = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0")
        pieces = []
        output = c_uint32_p()
        output_len = ctypes.c_uint64()
        start = 0
        with _lock:
            while start < len(data):
                # Every element takes at least one byte, so a piece of
                # KELU_DECODE_MAX_CODE_POINTS bytes never passes the ceiling.
                n = min(KELU_DECODE_MAX_CODE_POINTS, len(data) - start)
                self._state = lib.kelu_decode(self._state, _address(buffer, start, c_uint8_p), n,
                                              ctypes.byref(output), ctypes.byref(output_len))
                state = self._state
                if (state.status == KELU_ERR_TRUNCATED_ESCAPE and start + n < len(data)
                        and state.position == n - 1):
                    # The piece ended between an escape byte and its index: take
                    # the piece up to that escape element, which starts the next.
                    n = state.position
                    self._state = lib.kelu_decode(self._state, _address(buffer, start, c_uint8_p),
                                                  n, ctypes.byref(output),
                                                  ctypes.byref(output_len))
                if self._state.status != KELU_OK:
                    self._fail(start)
                pieces.append(ctypes.string_at(output, 4 * output_len.value).decode(_NATIVE_UTF32))
                start += n
        return "".join(pieces)


def encode(text):
    """text (str) -> bytes in the byte encoding; raises KeluError."""
    with Codec() as codec:
        return codec.encode(text)


def decode(data):
    """bytes in the byte encoding -> str; raises KeluError."""
    with Codec() as codec:
        return codec.decode(data)


def read_utf8(data):
    """UTF-8 (bytes, or str to be encoded first) -> list of code points, as
    get_codepoints reads it: each malformed piece becomes 0xFFFD, and the
    string ends at its first NUL byte, like the C string the library takes."""
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogatepass")
    data = bytes(data)
    # Every value consumes at least one byte.
    code_points = (ctypes.c_uint32 * max(len(data), 1))()
    count = lib.get_codepoints(data + b"\0", code_points, len(data))
    return code_points[:count]
