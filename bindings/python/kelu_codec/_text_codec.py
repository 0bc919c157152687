"""The text encoding "kelu" in Python's codecs registry: stateless functions,
incremental encoder and decoder, stream reader and writer, with Python's
error-handler protocol at every character or element that does not convert."""

import codecs
import ctypes
from typing import Any, Optional, Tuple, Union

from . import _text as T
from ._convert import (
    KeluError,
    as_bytes,
    byte_view,
    check_text,
    decode_short,
    decode_with,
    describe_failure,
    encode_short,
    encode_with,
    strict_run_end,
)
from ._fold import fold_errors, fold_replace_errors

NAME = "kelu"
# What codecs.lookup is given for each name that finds this codec (3.9 on
# turn "kelu-codec" into "kelu_codec" first; 3.8 passes it as it is).
NAMES = frozenset((NAME, "kelu_codec", "kelu-codec"))


def _policy(fold: int, fallback: int) -> "ctypes._Pointer[T.kelu_text_policy]":
    return ctypes.pointer(T.kelu_text_policy(fold=fold, fallback=fallback))


# Handlers whose effect is one of the library's policies: under these names
# the library applies them itself, and no Python code runs per character.
# (The replacement 0 is the Arabic question mark, which is what Python's
# '?' of "replace" stands for in this encoding.)
_ENCODE_POLICIES = {
    "kelu-fold": (fold_errors, _policy(1, T.FALLBACK_ERROR)),
    "kelu-fold-replace": (fold_replace_errors, _policy(1, T.FALLBACK_REPLACE)),
    "replace": (codecs.replace_errors, _policy(0, T.FALLBACK_REPLACE)),
    "ignore": (codecs.ignore_errors, _policy(0, T.FALLBACK_SKIP)),
}
_DECODE_POLICIES = {
    "replace": (codecs.replace_errors, T.DECODE_REPLACE),
    "kelu-fold-replace": (fold_replace_errors, T.DECODE_REPLACE),
}


def _library_policy(errors: str, table: dict, strict: Any) -> Any:
    """The library's policy for the handler name, when the name still means
    the handler it was registered with; else strict (handlers called here)."""
    entry = table.get(errors)
    if entry is None:
        return strict
    handler, policy = entry
    try:
        if codecs.lookup_error(errors) is handler:
            return policy
    except LookupError:
        pass
    return strict


# Python's replace handler offers '?', which the encoding lacks; its byte 0x3F
# is the Arabic question mark, which is what a replacement means.
_QUESTION_MARKS = str.maketrans("?", "\u061f")


def _strict(status: int, start: int, end: int, value: int) -> Tuple[bytes, int]:
    raise KeluError(status, start, value, "encode", end)


def _handler_result(result: Any, length: int, direction: str) -> Tuple[Any, int]:
    if not (isinstance(result, tuple) and len(result) == 2 and isinstance(result[1], int)):
        raise TypeError(f"{direction} error handler must return (str/bytes, int) tuple")
    replacement, position = result
    if position < 0:
        position += length
    if not 0 <= position <= length:
        raise IndexError(f"position {result[1]} from error handler out of bounds")
    return replacement, position


# Handlers give the same few replacements again and again: the encodings of
# short ones, kept (a bounded number).
_replacements: dict = {}


def _encode_replacement(replacement: Union[str, bytes], error: UnicodeEncodeError) -> bytes:
    if isinstance(replacement, (bytes, bytearray)):
        return bytes(replacement)
    if not isinstance(replacement, str):
        raise TypeError("encoding error handler must return (str/bytes, int) tuple")
    encoded = _replacements.get(replacement)
    if encoded is None:
        try:
            encoded = encode_with(replacement.translate(_QUESTION_MARKS), None, _strict)
        except KeluError:
            raise error from None  # a replacement the encoding cannot hold either
        if len(replacement) <= 16:
            if len(_replacements) >= 1024:
                _replacements.clear()
            _replacements[replacement] = encoded
    return encoded


def _no_memory(status: int, start: int, value: int, operation: str) -> MemoryError:
    error = MemoryError(describe_failure(status, value, operation))
    error.__cause__ = KeluError(status, start, value, operation)
    return error


def encode_text(text: Any, errors: Optional[str] = "strict") -> bytes:
    check_text(text, "kelu_encode")
    errors = errors or "strict"
    policy = None if errors == "strict" else _library_policy(errors, _ENCODE_POLICIES, None)

    def on_failure(status: int, start: int, end: int, value: int) -> Tuple[bytes, int]:
        if status != T.ERR_INVALID_INPUT:
            raise _no_memory(status, start, value, "encode")
        # Like Python's own codecs, one error covers the whole run of
        # characters that cannot be encoded; the library says where it ends.
        if policy is not None:
            # The policy kept the character an error (kelu-fold, which does
            # not fold it): that is the handler raising the codec's error,
            # whose run is that of the characters the encoding lacks.
            end = strict_run_end(text, start)
        error = UnicodeEncodeError(NAME, text, start, end,
                                   describe_failure(status, value, "encode"))
        if errors == "strict" or policy is not None:
            raise error
        replacement, resume = _handler_result(codecs.lookup_error(errors)(error), len(text),
                                              "encoding")
        return _encode_replacement(replacement, error), resume

    return encode_with(text, policy, on_failure)


def decode_bytes(data: Any, errors: Optional[str] = "strict",
                 final: bool = True) -> Tuple[str, int]:
    view = byte_view(data, "kelu_decode")
    source = data if type(data) is bytes else view
    whole: Optional[bytes] = None
    errors = errors or "strict"
    policy = T.DECODE_STRICT if errors == "strict" else _library_policy(
        errors, _DECODE_POLICIES, T.DECODE_STRICT)

    def on_failure(status: int, start: int, end: int, value: int) -> Tuple[str, int]:
        nonlocal whole
        if status not in (T.ERR_INVALID_INPUT, T.ERR_TRUNCATED_ESCAPE):
            raise _no_memory(status, start, value, "decode")
        if whole is None:
            # The error holds the input as bytes: made once, not at every error.
            whole = as_bytes(data, view)
        error = UnicodeDecodeError(NAME, whole, start, end,
                                   describe_failure(status, value, "decode"))
        if errors == "strict":
            raise error
        replacement, resume = _handler_result(codecs.lookup_error(errors)(error), len(view),
                                              "decoding")
        if not isinstance(replacement, str):
            raise TypeError("decoding error handler must return (str, int) tuple")
        return replacement, resume

    return decode_with(source, policy, final, on_failure)


class TextCodec(codecs.Codec):
    def encode(self, input: str, errors: str = "strict") -> Tuple[bytes, int]:
        return encode_text(input, errors), len(input)

    def decode(self, input: Any, errors: str = "strict") -> Tuple[str, int]:
        return decode_bytes(input, errors, True)


class IncrementalEncoder(codecs.IncrementalEncoder):
    """Every character of a str encodes on its own (the library is given
    UTF-32 or UTF-16 without a split pair), so nothing is held between
    calls."""

    def encode(self, input: str, final: bool = False) -> bytes:
        return encode_text(input, self.errors)


class IncrementalDecoder(codecs.BufferedIncrementalDecoder):
    """An escape byte at the end of one chunk is held (getstate shows it)
    until the next chunk brings its index."""

    def _buffer_decode(self, input: Any, errors: str, final: bool) -> Tuple[str, int]:
        return decode_bytes(input, errors, final)


class StreamWriter(TextCodec, codecs.StreamWriter):
    pass


class StreamReader(TextCodec, codecs.StreamReader):
    def decode(self, input: Any, errors: str = "strict") -> Tuple[str, int]:
        # Reads come in arbitrary pieces: a trailing escape byte waits for the next.
        return decode_bytes(input, errors, False)


# What str.encode and bytes.decode call. Short input under the strict
# policy goes straight to one library call: the cost of a call is most of
# what converting a short text costs.
def _encode(input: str, errors: str = "strict") -> Tuple[bytes, int]:
    if errors == "strict" and type(input) is str:
        result = encode_short(input)
        if result is not None:
            return result, len(input)
    return encode_text(input, errors), len(input)


def _decode(input: Any, errors: str = "strict") -> Tuple[str, int]:
    if errors == "strict":
        result = decode_short(input)
        if result is not None:
            return result, len(input)
    return decode_bytes(input, errors, True)


CODEC_INFO = codecs.CodecInfo(
    name=NAME,
    encode=_encode,
    decode=_decode,
    incrementalencoder=IncrementalEncoder,
    incrementaldecoder=IncrementalDecoder,
    streamreader=StreamReader,
    streamwriter=StreamWriter,
)


def _search(name: str) -> Optional[codecs.CodecInfo]:
    return CODEC_INFO if name in NAMES else None


def register() -> None:
    codecs.register(_search)

