"""kelu_codec for Python: the compact byte encoding for Arabic-script text as a
registered text encoding, on the thread-safe kelu_text library.

Once installed, the text encoding "kelu" (also "kelu_codec", "kelu-codec") is
found without an import; importing the package registers it too, with the
error handlers "kelu-fold" and "kelu-fold-replace":

    data = text.encode("kelu")                       # UnicodeEncodeError if it cannot
    text = data.decode("kelu")
    text.encode("kelu", errors="kelu-fold")          # '?' -> '؟', Persian digits -> ASCII, ...
    with open(path, "w", encoding="kelu") as f: ...

The low-level calls raise KeluError (a ValueError carrying status, position,
end and value); position counts code points of the text for encode and bytes
of the data for decode, over the whole input:

    encode(text) -> bytes
    decode(data) -> str
    read_utf8(data) -> array('I')   UTF-8 to code points, as the library reads it

Every conversion here runs in libkelu_text, which is safe from any number of
threads, sub-interpreters and forked children at once; the package holds no
lock. The core library libkelu_codec is declared on `lib`, record for record,
for callers who want its low-level interface: it is a second library with a
registry of its own, process-wide and unsynchronised, so calls made through
`lib` are the caller's to serialise.

The libraries loaded are those named by KELU_TEXT_LIBRARY and
KELU_CODEC_LIBRARY when they are set, else the package's own copies.
"""

from ._convert import Codec, KeluError, decode, encode, read_utf8
from ._fold import fold_errors, fold_replace_errors, fold_table
from ._native import (  # noqa: F401 - the header's constants, records and functions
    ALLOCATE_FN,
    DEALLOCATE_FN,
    FUNCTIONS,
    KELU_DECODE_MAX_CODE_POINTS,
    KELU_ENCODE_MAX_BYTES,
    KELU_ERR_ARGUMENT,
    KELU_ERR_INVALID_INPUT,
    KELU_ERR_NO_MEMORY,
    KELU_ERR_TRUNCATED_ESCAPE,
    KELU_ESCAPE,
    KELU_MEM_EINVAL,
    KELU_MEM_ENOMEM,
    KELU_MEM_ENOTSUP,
    KELU_MEM_MAX_BLOCKS,
    KELU_MEM_MAX_SIZE,
    KELU_MEM_OK,
    KELU_MEM_OP_ALIGNED_ALLOC,
    KELU_MEM_OP_ALLOCATE,
    KELU_MEM_OP_BARRIER,
    KELU_MEM_OP_BOUNDS_CHECK,
    KELU_MEM_OP_CALLOC,
    KELU_MEM_OP_CUSTOM_ALLOC_INIT,
    KELU_MEM_OP_DEALLOCATE,
    KELU_MEM_OP_DEBUG_LEAK_CHECK,
    KELU_MEM_OP_ERROR_RECOVERY,
    KELU_MEM_OP_GET_MALLINFO,
    KELU_MEM_OP_GET_SIZE,
    KELU_MEM_OP_GET_STATS,
    KELU_MEM_OP_MADVISE,
    KELU_MEM_OP_MEMCMP,
    KELU_MEM_OP_MEMCPY,
    KELU_MEM_OP_MEMSET,
    KELU_MEM_OP_MLOCK,
    KELU_MEM_OP_MMAP,
    KELU_MEM_OP_MPROTECT,
    KELU_MEM_OP_MUNLOCK,
    KELU_MEM_OP_MUNMAP,
    KELU_MEM_OP_POOL_ALLOC,
    KELU_MEM_OP_POOL_FREE,
    KELU_MEM_OP_POOL_INIT,
    KELU_MEM_OP_READ,
    KELU_MEM_OP_REALLOC,
    KELU_MEM_OP_SECURE_WIPE,
    KELU_MEM_OP_WRITE,
    KELU_MEM_POOL_HEADER_SIZE,
    KELU_OK,
    OBJECTS,
    REALLOCATE_FN,
    block_count,
    c_uint8_p,
    c_uint32_p,
    c_uint64_p,
    c_uintptr,
    kelu_codec,
    kelu_mem_allocator,
    kelu_mem_block,
    kelu_mem_mallinfo,
    kelu_mem_op,
    kelu_mem_pool,
    kelu_mem_stats,
    lib,
    registry,
)
from ._text_codec import CODEC_INFO
from ._text_codec import register as _register_codec
from ._fold import register_handlers as _register_handlers

try:
    from ._version import __version__
except ImportError:  # a checkout, not an installed package: the header says

    def _header_version() -> str:
        import os
        import re

        header = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                              os.pardir, "include", "kelu_codec.h")
        try:
            with open(header, encoding="utf-8") as source:
                text = source.read()
        except OSError:
            return "0+unknown"
        parts = [re.search(rf"^#define KELU_CODEC_VERSION_{part} (\d+)", text, re.M)
                 for part in ("MAJOR", "MINOR", "PATCH")]
        return ".".join(m.group(1) for m in parts if m) if all(parts) else "0+unknown"

    __version__ = _header_version()

_register_codec()
_register_handlers()

__all__ = [
    "KeluError", "Codec", "encode", "decode", "read_utf8", "lib", "registry", "block_count",
    "fold_table", "fold_errors", "fold_replace_errors", "CODEC_INFO",
    "kelu_codec", "kelu_mem_block", "kelu_mem_stats", "kelu_mem_allocator",
    "kelu_mem_mallinfo", "kelu_mem_pool", "__version__",
]
