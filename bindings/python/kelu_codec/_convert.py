"""Conversions of whole Python objects: text to the byte encoding and back,
UTF-8 to code points, in pieces that fit one library call, with a hook that
decides what happens at an element the library cannot convert."""

import ctypes
import re
import sys
import threading
import unicodedata
from array import array
from typing import Any, Callable, List, Optional, Tuple

from ._native import (
    KELU_DECODE_MAX_CODE_POINTS,
    KELU_ENCODE_MAX_BYTES,
    KELU_ERR_INVALID_INPUT,
    KELU_ERR_NO_MEMORY,
    KELU_ERR_TRUNCATED_ESCAPE,
    KELU_ESCAPE,
    KELU_OK,
    STATUS_NAMES,
    c_uint8_p,
    c_uint32_p,
    lib,
)

# Conversions and close change the process-wide registry, which has no lock of
# its own. Reentrant, because an error handler runs in the middle of a
# conversion and may convert text itself.
_lock = threading.RLock()

_NATIVE_UTF32 = "utf-32-le" if sys.byteorder == "little" else "utf-32-be"

# Code points per encoder call: at most two bytes each, so the output fits.
_ENCODE_STEP = KELU_ENCODE_MAX_BYTES // 2
# Bytes per decoder call: every element takes at least one byte.
_DECODE_STEP = KELU_DECODE_MAX_CODE_POINTS
# Bytes per UTF-8 reader call (it has no ceiling; this bounds the scratch space).
_READ_STEP = 1 << 20

_U32 = "I"  # unsigned int: 32 bits on every platform the library supports
assert array(_U32).itemsize == 4


def describe_code_point(code_point: int) -> str:
    """U+0671 'ٱ' ARABIC LETTER ALEF WASLA: the glyph only where it prints,
    the name where the Unicode database has one."""
    text = f"U+{code_point:04X}"
    character = chr(code_point)
    if character.isprintable() and character != " ":
        text += f" '{character}'"
    name = unicodedata.name(character, "")
    if name:
        text += " " + name
    return text


def describe_failure(status: int, value: int, operation: str) -> str:
    """What went wrong with the element, in words."""
    if operation == "encode":
        if status == KELU_ERR_INVALID_INPUT:
            return describe_code_point(value) + " cannot be encoded"
        if status == KELU_ERR_NO_MEMORY:
            return "no room for the encoding of " + describe_code_point(value)
    else:
        if status == KELU_ERR_INVALID_INPUT:
            if value > 0xFF:
                return f"escape index 0x{value & 0xFF:02X} out of range"
            return f"byte 0x{value:02X} begins no element"
        if status == KELU_ERR_TRUNCATED_ESCAPE:
            return "input ends inside an escape"
        if status == KELU_ERR_NO_MEMORY:
            return "no room for the decoded element"
    return f"the library failed with status {status}"


class KeluError(ValueError):
    """A conversion stopped: the status code, the index of the failing element
    in the whole input (code points for encode, bytes for decode), and the
    offending value, as the library reports them."""

    def __init__(self, status: int, position: int, value: int, operation: str = "encode") -> None:
        # args are exactly the constructor's arguments, so pickling rebuilds it.
        super().__init__(status, position, value, operation)
        self.status = status
        self.position = position
        self.value = value
        self.operation = operation

    def __str__(self) -> str:
        unit = "code point" if self.operation == "encode" else "byte"
        name = STATUS_NAMES.get(self.status, str(self.status))
        return (f"{describe_failure(self.status, self.value, self.operation)}"
                f" at {unit} {self.position} ({name})")


def type_name(value: Any) -> str:
    return type(value).__name__


def check_text(text: Any, caller: str) -> str:
    if not isinstance(text, str):
        raise TypeError(f"{caller}() argument must be str, not {type_name(text)}")
    return text


def byte_view(data: Any, caller: str) -> memoryview:
    """A flat view of the bytes of any bytes-like object."""
    if isinstance(data, str):
        raise TypeError(f"{caller}() argument must be a bytes-like object, not str")
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError(f"{caller}() argument must be a bytes-like object, "
                        f"not {type_name(data)}") from None
    if view.ndim == 1 and view.format in ("B", "b", "c"):
        return view if view.format == "B" else view.cast("B")
    if view.c_contiguous:
        return view.cast("B")
    return memoryview(view.tobytes())


def _pointer(address: int, pointer_type: Any) -> Any:
    return ctypes.cast(address, pointer_type)


def _address_of(data: bytes) -> int:
    """Where the bytes of a bytes object lie (the object must stay alive)."""
    return ctypes.cast(data, ctypes.c_void_p).value or 0


class Codec:
    """A codec record kept across calls, so that its working buffer is reused.
    Close it (or use it as a context manager) to release the buffer."""

    def __init__(self) -> None:
        self._state = lib.kelu_codec_init()
        self._bytes = c_uint8_p()
        self._code_points = c_uint32_p()
        self._length = ctypes.c_uint64()

    def __enter__(self) -> "Codec":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def close(self) -> None:
        with _lock:
            lib.kelu_codec_close(ctypes.byref(self._state))

    # One library call each; the caller holds the lock. On success the
    # converted piece, else None with the failure in self._state.

    def _encode_call(self, address: int, count: int) -> Optional[bytes]:
        self._state = lib.kelu_encode(self._state, _pointer(address, c_uint32_p), count,
                                      ctypes.byref(self._bytes), ctypes.byref(self._length))
        if self._state.status != KELU_OK:
            return None
        return ctypes.string_at(self._bytes, self._length.value)

    def _decode_call(self, address: int, count: int) -> Optional[str]:
        self._state = lib.kelu_decode(self._state, _pointer(address, c_uint8_p), count,
                                      ctypes.byref(self._code_points), ctypes.byref(self._length))
        if self._state.status != KELU_OK:
            return None
        return ctypes.string_at(self._code_points, 4 * self._length.value).decode(_NATIVE_UTF32)

    def _failure(self) -> Tuple[int, int, int]:
        state = self._state
        return state.status, state.position, state.value

    def encode_with(self, text: str, on_failure: "EncodeFailure") -> bytes:
        """The whole text, encoded; at each element the library refuses,
        on_failure(status, index, value) gives the bytes that stand for it
        and the index to go on from."""
        pieces: List[bytes] = []
        end = len(text)
        position = 0
        chunk_start = chunk_end = 0
        chunk = b""
        with _lock:
            while position < end:
                if not chunk_start <= position < chunk_end:
                    # Each code point becomes one 32-bit value; surrogates pass
                    # as themselves, so the library sees and refuses them.
                    chunk_start = position
                    chunk_end = min(position + _ENCODE_STEP, end)
                    chunk = text[chunk_start:chunk_end].encode(_NATIVE_UTF32, "surrogatepass")
                base = _address_of(chunk) + 4 * (position - chunk_start)
                piece = self._encode_call(base, chunk_end - position)
                if piece is not None:
                    pieces.append(piece)
                    position = chunk_end
                    continue
                status, offset, value = self._failure()
                if offset:
                    # A failed call hands out nothing: convert what preceded it again.
                    before = self._encode_call(base, offset)
                    if before is None:
                        status, offset, value = self._failure()
                    else:
                        pieces.append(before)
                replacement, position = on_failure(status, position + offset, value)
                pieces.append(replacement)
        return b"".join(pieces)

    def decode_with(self, data: memoryview, final: bool,
                    on_failure: "DecodeFailure") -> Tuple[str, int]:
        """The bytes decoded, and how many of them were taken: all of them,
        unless the input is not final and ends with an escape byte, which is
        then left over. on_failure(status, index, value) gives the text that
        stands for a failing element and the index to go on from."""
        pieces: List[str] = []
        end = len(data)
        position = 0
        chunk_start = chunk_end = 0
        chunk = b""
        with _lock:
            while position < end:
                if not chunk_start <= position < chunk_end:
                    chunk_start = position
                    chunk_end = min(position + _DECODE_STEP, end)
                    chunk = data[chunk_start:chunk_end].tobytes()
                base = _address_of(chunk) + (position - chunk_start)
                piece = self._decode_call(base, chunk_end - position)
                if piece is not None:
                    pieces.append(piece)
                    position = chunk_end
                    continue
                status, offset, value = self._failure()
                at = position + offset
                if status == KELU_ERR_TRUNCATED_ESCAPE and (chunk_end < end or not final):
                    # The escape byte ends this piece of the input, not all of
                    # it: its element begins the next piece, or waits for more.
                    if offset:
                        pieces.append(self._decode_prefix(base, offset))
                    if chunk_end < end:
                        position = at
                        chunk_end = 0  # start the next piece at the escape byte
                        continue
                    return "".join(pieces), at
                if offset:
                    pieces.append(self._decode_prefix(base, offset))
                replacement, position = on_failure(status, at, value)
                pieces.append(replacement)
        return "".join(pieces), end

    def _decode_prefix(self, address: int, count: int) -> str:
        piece = self._decode_call(address, count)
        if piece is None:  # only a shortage of memory can stop a prefix that decoded before
            status, offset, value = self._failure()
            raise KeluError(status, offset, value, "decode")
        return piece

    def encode(self, text: str) -> bytes:
        """text (str) -> bytes. Raises KeluError at the first code point the
        encoding lacks (U+0000 and lone surrogates included, with their own
        values)."""
        check_text(text, "encode")

        def fail(status: int, position: int, value: int) -> Tuple[bytes, int]:
            raise KeluError(status, position, value, "encode")

        return self.encode_with(text, fail)

    def decode(self, data: Any) -> str:
        """bytes-like in the byte encoding -> str. Raises KeluError at the
        first element that does not decode."""
        view = byte_view(data, "decode")

        def fail(status: int, position: int, value: int) -> Tuple[str, int]:
            raise KeluError(status, position, value, "decode")

        return self.decode_with(view, True, fail)[0]


EncodeFailure = Callable[[int, int, int], Tuple[bytes, int]]
DecodeFailure = Callable[[int, int, int], Tuple[str, int]]


def encode(text: str) -> bytes:
    """text (str) -> bytes in the byte encoding; raises KeluError."""
    check_text(text, "encode")
    with Codec() as codec:
        return codec.encode(text)


def decode(data: Any) -> str:
    """bytes-like in the byte encoding -> str; raises KeluError."""
    view = byte_view(data, "decode")
    with Codec() as codec:
        return codec.decode(view)


# The latest place p that no sequence starting before it reaches past: the
# bytes at p - 3, p - 2 and p - 1 lead sequences of at most 3, 2 and 1 bytes.
_CUT = re.compile(rb"(?s).*[^\xf0-\xf7][^\xe0-\xf7][\x00-\xbf\xf8-\xff]")


def _cut(window: memoryview) -> int:
    """Where a piece of window may end, or 0: the end of the last match,
    looked for near the end first."""
    tail = len(window) - 64
    if tail > 0:
        found = _CUT.match(window[tail:])
        if found:
            return tail + found.end()
    found = _CUT.match(window)
    return found.end() if found else 0


def read_utf8(data: Any) -> "array[int]":
    """UTF-8 (a bytes-like object, or str to be encoded first) -> array('I')
    of code points, as get_codepoints reads it: each malformed piece becomes
    0xFFFD, and the string ends at its first NUL byte, like the C string the
    library takes."""
    if isinstance(data, str):
        view = memoryview(data.encode("utf-8", "surrogatepass"))
    else:
        try:
            view = byte_view(data, "read_utf8")
        except TypeError:
            raise TypeError("read_utf8() argument must be str or a bytes-like object, "
                            f"not {type_name(data)}") from None
    result = array(_U32)
    end = len(view)
    position = 0
    while position < end:
        # The reader treats a sequence cut off by the end of its string
        # specially, so pieces end only where no sequence is cut: there,
        # reading piece by piece gives what reading the whole gives. Input
        # without such a place for long is taken in longer pieces.
        step = _READ_STEP
        while True:
            window = view[position:position + step]
            if position + len(window) >= end:
                cut = len(window)
                break
            cut = _cut(window)
            if cut:
                break
            step *= 2
        piece = window[:cut].tobytes()
        nul = piece.find(b"\0")
        if nul >= 0:
            piece = piece[:nul]
        if piece:
            # Room for one value a byte, written in place, then cut to the count.
            have = len(result)
            result.frombytes(bytes(4 * len(piece)))
            out = _pointer(result.buffer_info()[0] + 4 * have, c_uint32_p)
            count = lib.get_codepoints(piece + b"\0", out, len(piece))
            del result[have + count:]
        if nul >= 0:
            break
        position += cut
    return result


_ELEMENTS: Optional[dict] = None


def element_table() -> dict:
    """Every character of the encoding -> its bytes, found by decoding every
    single byte and every escape pair once."""
    global _ELEMENTS
    if _ELEMENTS is None:
        table = {}
        with Codec() as codec:
            candidates = [bytes([b]) for b in range(256) if b != KELU_ESCAPE]
            candidates += [bytes([KELU_ESCAPE, k]) for k in range(256)]
            for element in candidates:
                try:
                    table[codec.decode(element)] = element
                except KeluError:
                    pass
        _ELEMENTS = table
    return _ELEMENTS
