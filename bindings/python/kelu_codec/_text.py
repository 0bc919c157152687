"""The kelu_text library through ctypes: its constants, records and functions,
declared as kelu_text.h has them, and the loading of the library.

The package converts through this library only. It is safe from any number
of threads at once and keeps no lock while it calls back, so ctypes (which
releases the GIL for each call) runs conversions in parallel.

The library loaded is the one named by KELU_TEXT_LIBRARY when that is set,
else the copy inside this package, else a system-wide installation."""

import ctypes
from typing import Dict, List, Optional, Tuple

from ._loading import Library, load

OK = 0
ERR_ARGUMENT = 1
ERR_NO_MEMORY = 2
ERR_INVALID_INPUT = 3
ERR_TRUNCATED_ESCAPE = 5
ERR_INVALID_UTF8 = 16
ERR_STOPPED = 17
OUTPUT_FULL = 18

UTF8 = 1
UTF16 = 2
UTF32 = 4

MORE = 1

FALLBACK_ERROR = 0
FALLBACK_SKIP = 1
FALLBACK_REPLACE = 2

DECODE_STRICT = 0
DECODE_REPLACE = 1

FOLDED = 1
SKIPPED = 2
REPLACED = 3

STATUS_NAMES = {
    OK: "KELU_TEXT_OK",
    ERR_ARGUMENT: "KELU_TEXT_ERR_ARGUMENT",
    ERR_NO_MEMORY: "KELU_TEXT_ERR_NO_MEMORY",
    ERR_INVALID_INPUT: "KELU_TEXT_ERR_INVALID_INPUT",
    ERR_TRUNCATED_ESCAPE: "KELU_TEXT_ERR_TRUNCATED_ESCAPE",
    ERR_INVALID_UTF8: "KELU_TEXT_ERR_INVALID_UTF8",
    ERR_STOPPED: "KELU_TEXT_ERR_STOPPED",
    OUTPUT_FULL: "KELU_TEXT_OUTPUT_FULL",
}

_u8 = ctypes.c_uint8
_u32 = ctypes.c_uint32
_u64 = ctypes.c_uint64
_i32 = ctypes.c_int32
_size = ctypes.c_size_t
_void_p = ctypes.c_void_p


class kelu_text_substitution(ctypes.Structure):
    _fields_ = [
        ("position", _u64),
        ("index", _u64),
        ("code_point", _u32),
        ("outcome", _i32),
        ("text", ctypes.POINTER(_u32)),
        ("text_length", _size),
    ]


observer = ctypes.CFUNCTYPE(ctypes.c_int, _void_p, ctypes.POINTER(kelu_text_substitution))


class kelu_text_policy(ctypes.Structure):
    _fields_ = [
        ("fold", _u8),
        ("fallback", _u8),
        ("reserved", _u8 * 2),
        ("replacement", _u32),
        ("observer", observer),
        ("context", _void_p),
    ]


class kelu_text_failure(ctypes.Structure):
    _fields_ = [
        ("status", _i32),
        ("value", _u32),
        ("position", _u64),
        ("index", _u64),
        ("end", _u64),
        ("end_index", _u64),
        ("bytes", _u8 * 4),
        ("byte_count", _u8),
        ("label", ctypes.c_char * 11),
        ("message", ctypes.c_char * 200),
    ]


class kelu_text_malformed(ctypes.Structure):
    _fields_ = [
        ("index", _u64),
        ("offset", _u64),
        ("bytes", _u8 * 4),
        ("byte_count", _u8),
        ("reserved", _u8 * 3),
    ]


malformed_fn = ctypes.CFUNCTYPE(ctypes.c_int, _void_p, ctypes.POINTER(kelu_text_malformed))


class kelu_text_fold(ctypes.Structure):
    _fields_ = [
        ("from", _u32),
        ("reason", _u32),
        ("to", ctypes.POINTER(_u32)),
        ("to_length", _size),
    ]


_policy_p = ctypes.POINTER(kelu_text_policy)
_failure_p = ctypes.POINTER(kelu_text_failure)
_size_p = ctypes.POINTER(_size)
_fold_p = ctypes.POINTER(kelu_text_fold)

# Buffers and texts pass as addresses or objects ctypes takes for a pointer
# (bytes, ctypes arrays): c_void_p, so no conversion is made per call.
FUNCTIONS: Dict[str, Tuple[Optional[type], List[type]]] = {
    "kelu_text_encode": (_i32, [_void_p, _size, _i32, _policy_p, ctypes.POINTER(_void_p),
                                _size_p, _failure_p]),
    "kelu_text_decode": (_i32, [_void_p, _size, _i32, _i32, ctypes.POINTER(_void_p), _size_p,
                                _failure_p]),
    "kelu_text_free": (None, [_void_p]),
    "kelu_text_encode_into": (_i32, [_void_p, _size, _i32, _policy_p, _u32, _void_p, _size,
                                     _size_p, _size_p, _failure_p]),
    "kelu_text_decode_into": (_i32, [_void_p, _size, _i32, _i32, _u32, _void_p, _size, _size_p,
                                     _size_p, _failure_p]),
    "kelu_text_encoded_length": (_i32, [_void_p, _size, _i32, _policy_p, _size_p, _failure_p]),
    "kelu_text_decoded_length": (_i32, [_void_p, _size, _i32, _i32, _size_p, _failure_p]),
    "kelu_text_max_encoded_length": (_size, [_size, _i32, _policy_p]),
    "kelu_text_max_decoded_length": (_size, [_size, _i32, _i32]),
    "kelu_text_encoder_new": (_void_p, [_i32, _policy_p]),
    "kelu_text_encoder_convert": (_i32, [_void_p, _void_p, _size, _u32, _void_p, _size, _size_p,
                                         _size_p, _failure_p]),
    "kelu_text_encoder_reset": (None, [_void_p]),
    "kelu_text_encoder_pending": (_size, [_void_p]),
    "kelu_text_encoder_free": (None, [_void_p]),
    "kelu_text_decoder_new": (_void_p, [_i32, _i32]),
    "kelu_text_decoder_convert": (_i32, [_void_p, _void_p, _size, _u32, _void_p, _size, _size_p,
                                         _size_p, _failure_p]),
    "kelu_text_decoder_reset": (None, [_void_p]),
    "kelu_text_decoder_pending": (_size, [_void_p]),
    "kelu_text_decoder_free": (None, [_void_p]),
    "kelu_text_read_utf8": (_i32, [_void_p, _size, _u32, _void_p, _size, _size_p, _size_p,
                                   malformed_fn, _void_p]),
    "kelu_text_fold_count": (_size, []),
    "kelu_text_fold_at": (_i32, [_size, _fold_p]),
    "kelu_text_fold_find": (ctypes.c_int, [_u32, _fold_p]),
    "kelu_text_reason_name": (ctypes.c_char_p, [_u32]),
    "kelu_text_encoded_size": (ctypes.c_uint, [_u32]),
    "kelu_text_label": (_size, [_u32, ctypes.c_char_p]),
    "kelu_text_version": (ctypes.c_char_p, []),
    "kelu_text_live_blocks": (_size, []),
    "kelu_text_release_idle": (None, []),
}

text: Library = load("kelu_text", "KELU_TEXT_LIBRARY", FUNCTIONS)
