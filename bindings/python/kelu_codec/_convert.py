"""Conversions of whole Python objects through kelu_text: text to the byte
encoding and back, UTF-8 to code points. One library call converts a text
of any length; a failure comes back as the library reports it (status, the
failing run's start and end, the value) to a hook that decides what stands
for it and where to go on. No lock is held anywhere: the library is safe
from any number of threads, and a hook may convert text itself or wait for
a thread that does."""

import codecs
import ctypes
import sys
import unicodedata
from array import array
from typing import Any, Callable, List, Optional, Tuple, Union

from . import _text as T
from ._text import text as _lib

_encode_into = _lib.kelu_text_encode_into
_decode_into = _lib.kelu_text_decode_into
_read_utf8 = _lib.kelu_text_read_utf8

# The same functions undeclared, for short texts: ctypes then converts no
# argument. Every argument is given as what the declaration would make of it:
# a ctypes object of its exact C type, bytes for a pointer, None for null,
# and a Python int for an int32_t, a uint32_t or a size_t below 2**31 (ctypes
# passes an int as a C int, which every supported calling convention widens
# to the register a size_t takes, sign extended: exact for such values).
_encode_into_fast = _lib.handle["kelu_text_encode_into"]
_encode_into_fast.restype = ctypes.c_int32
_decode_into_fast = _lib.handle["kelu_text_decode_into"]
_decode_into_fast.restype = ctypes.c_int32

_UTF16 = "utf-16-le" if sys.byteorder == "little" else "utf-16-be"
_UTF32 = "utf-32-le" if sys.byteorder == "little" else "utf-32-be"
# The codec functions themselves: called directly, they skip the lookup of
# the codec by name, which costs more than the conversion of a short text.
_utf16_encode = codecs.utf_16_le_encode if sys.byteorder == "little" else codecs.utf_16_be_encode
_utf16_decode = codecs.utf_16_le_decode if sys.byteorder == "little" else codecs.utf_16_be_decode

# Output room of the buffers kept for short texts (bytes, or UTF-16 units),
# and the longest text or bytes they take: room for the most it converts to.
_SCRATCH_BYTES = 1 << 15
_SHORT = _SCRATCH_BYTES // 4
# Code points read_utf8 takes from the library at a time.
_READ_PIECE = 1 << 20


class _Scratch:
    """One conversion's output buffer and out-parameters, kept for reuse.
    Taken from and put back on a list (atomic under the GIL), so each thread
    at a time has its own and a handler that converts gets another."""

    __slots__ = ("buffer", "view", "address", "read", "written", "failure", "read_p",
                 "written_p", "failure_p")

    def __init__(self) -> None:
        self.buffer = bytearray(_SCRATCH_BYTES)
        self.view = memoryview(self.buffer)
        self.address = ctypes.c_void_p(
            ctypes.addressof((ctypes.c_char * _SCRATCH_BYTES).from_buffer(self.buffer)))
        self.read = ctypes.c_size_t()
        self.written = ctypes.c_size_t()
        self.failure = T.kelu_text_failure()
        self.read_p = ctypes.byref(self.read)
        self.written_p = ctypes.byref(self.written)
        self.failure_p = ctypes.byref(self.failure)


_scratches: List[_Scratch] = []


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
    if status == T.ERR_NO_MEMORY:
        return "the library could not get memory"
    if operation == "encode":
        if status == T.ERR_INVALID_INPUT:
            return describe_code_point(value) + " cannot be encoded"
    else:
        if status == T.ERR_INVALID_INPUT:
            if value > 0xFF:
                return f"escape index 0x{value & 0xFF:02X} out of range"
            return f"byte 0x{value:02X} begins no element"
        if status == T.ERR_TRUNCATED_ESCAPE:
            return "input ends inside an escape"
    return f"the library failed with status {status}"


class KeluError(ValueError):
    """A conversion stopped: the status code, the index of the failing element
    in the whole input (code points for encode, bytes for decode), the
    offending value, and where the failing run ends, as the library reports
    them."""

    def __init__(self, status: int, position: int, value: int, operation: str = "encode",
                 end: Optional[int] = None) -> None:
        # args are exactly the constructor's arguments, so pickling rebuilds it.
        super().__init__(status, position, value, operation, end)
        self.status = status
        self.position = position
        self.value = value
        self.operation = operation
        self.end = position + 1 if end is None else end

    def __str__(self) -> str:
        unit = "code point" if self.operation == "encode" else "byte"
        name = T.STATUS_NAMES.get(self.status, str(self.status))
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


def as_bytes(data: Any, view: memoryview) -> bytes:
    """The bytes as a bytes object, which ctypes passes by address: the
    object itself, or the one a view shows whole (bytes.decode hands a codec
    a view of the bytes object), else a copy."""
    if type(data) is bytes:
        return data
    whole = view.obj
    if type(whole) is bytes and len(whole) == view.nbytes and view.c_contiguous:
        return whole
    return view.tobytes()


# What to do at a failing run: on_failure(status, start, end, value) gives the
# replacement and the position to go on from (in code points for encoding,
# bytes for decoding).
EncodeFailure = Callable[[int, int, int, int], Tuple[bytes, int]]
DecodeFailure = Callable[[int, int, int, int], Tuple[str, int]]


def encode_short(text: str, policy: Any = None) -> Optional[bytes]:
    """The encoding of a short text without lone surrogates, in one call
    into a kept buffer; None for any other text, and where the text does
    not go through whole (a failure, or a fold that outgrows the buffer)."""
    if len(text) > _SHORT:
        return None
    try:
        data = _utf16_encode(text)[0]
    except UnicodeEncodeError:
        return None
    try:
        scratch = _scratches.pop()
    except IndexError:
        scratch = _Scratch()
    status = _encode_into_fast(data, len(data) >> 1, T.UTF16, policy, 0, scratch.address,
                               _SCRATCH_BYTES, scratch.read_p, scratch.written_p,
                               scratch.failure_p)
    result = scratch.view[:scratch.written.value].tobytes() if status == T.OK else None
    _scratches.append(scratch)
    return result


def decode_short(data: Any, errors: int = T.DECODE_STRICT) -> Optional[str]:
    """The decoding of short bytes (bytes or a memoryview), whole, in one call
    into a kept buffer; None for anything else, and where they do not decode
    whole."""
    if type(data) is memoryview:
        # What bytes.decode hands a codec; small enough to copy.
        if data.nbytes > _SHORT:
            return None
        data = data.tobytes()
    elif type(data) is not bytes or len(data) > _SHORT:
        return None
    try:
        scratch = _scratches.pop()
    except IndexError:
        scratch = _Scratch()
    status = _decode_into_fast(data, len(data), T.UTF16, errors, 0, scratch.address,
                               _SCRATCH_BYTES >> 1, scratch.read_p, scratch.written_p,
                               scratch.failure_p)
    result = _utf16_decode(scratch.view[:2 * scratch.written.value])[0] \
        if status == T.OK else None
    _scratches.append(scratch)
    return result


def _encode_long(text: str, data: bytes, policy: Any) -> Tuple[Optional[bytes], int]:
    """A long text in UTF-16 in one call: its encoding, or None and the
    index of the str up to which the bytes returned instead are its
    encoding (a failure there, or a fold that outgrew the room)."""
    units = len(data) >> 1
    room = 2 * units  # every character but a folded one takes one or two bytes
    buffer = ctypes.create_string_buffer(room)
    read = ctypes.c_size_t()
    written = ctypes.c_size_t()
    failure = T.kelu_text_failure()
    status = _encode_into(data, units, T.UTF16, policy, 0, buffer, room, ctypes.byref(read),
                          ctypes.byref(written), ctypes.byref(failure))
    encoded = ctypes.string_at(buffer, written.value)
    if status == T.OK:
        return encoded, len(text)
    if status != T.OUTPUT_FULL:
        return encoded, failure.index  # code points: the text has no lone surrogate
    if units == len(text):
        return encoded, read.value
    return encoded, len(data[:2 * read.value].decode(_UTF16))


def encode_with(text: str, policy: Any, on_failure: EncodeFailure) -> bytes:
    """The whole text, encoded under the policy (a pointer to a
    kelu_text_policy, or None for strict); at each run the policy keeps an
    error, on_failure gives what stands for it and where to go on."""
    pieces: List[bytes] = []
    position = 0
    try:
        # UTF-16 is what Python makes fastest from a str of Arabic text. A
        # str with a lone surrogate cannot be written so (two of them would
        # read as a pair): that one goes as UTF-32 below.
        data = _utf16_encode(text)[0]
    except UnicodeEncodeError:
        data = None
    if data is not None:
        if len(text) <= _SHORT:
            result = encode_short(text, policy)
            if result is not None:
                return result
        else:
            encoded, position = _encode_long(text, data, policy)
            if position == len(text):
                return encoded
            pieces.append(encoded)
        del data
    # Every code point is one 32-bit unit, so positions in the buffer are
    # indices of the str; lone surrogates pass as themselves, and the library
    # reports them as characters the encoding lacks.
    data = text.encode(_UTF32, "surrogatepass")
    base = ctypes.cast(data, ctypes.c_void_p).value or 0
    end = len(text)
    room = T.text.kelu_text_max_encoded_length(min(end - position, 1 << 20), T.UTF32, policy)
    buffer = ctypes.create_string_buffer(max(room, 16))
    read = ctypes.c_size_t()
    written = ctypes.c_size_t()
    failure = T.kelu_text_failure()
    # The last failing run: a handler that goes on inside it meets a failure
    # at once, with the same end, and the library is not asked again.
    run_start = run_end = -1
    while position < end:
        if run_start <= position < run_end:
            status, start, stop, value = T.ERR_INVALID_INPUT, position, run_end, ord(
                text[position])
        else:
            status = _encode_into(base + 4 * position, end - position, T.UTF32, policy, 0,
                                  buffer, len(buffer), ctypes.byref(read), ctypes.byref(written),
                                  ctypes.byref(failure))
            if written.value:
                pieces.append(ctypes.string_at(buffer, written.value))
            if status in (T.OK, T.OUTPUT_FULL):
                position += read.value
                continue
            start = position + failure.index
            stop = position + failure.end_index
            value = failure.value
            run_start, run_end = start, stop
        replacement, position = on_failure(status, start, stop, value)
        pieces.append(replacement)
    return b"".join(pieces)


def strict_run_end(text: str, start: int) -> int:
    """Where the run of characters the encoding lacks that starts at `start`
    ends (what Python's own codecs give as UnicodeEncodeError.end)."""
    data = text[start:].encode(_UTF32, "surrogatepass")
    read = ctypes.c_size_t()
    written = ctypes.c_size_t()
    failure = T.kelu_text_failure()
    out = ctypes.create_string_buffer(16)
    # The output is too small for anything, so the library stops at once: at
    # the failing run, which it measures.
    _encode_into(data, len(text) - start, T.UTF32, None, 0, out, 0, ctypes.byref(read),
                 ctypes.byref(written), ctypes.byref(failure))
    return start + failure.end_index if failure.status == T.ERR_INVALID_INPUT else start + 1


class _Py_buffer(ctypes.Structure):
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.c_void_p), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int),
                ("ndim", ctypes.c_int), ("format", ctypes.c_char_p),
                ("shape", ctypes.c_void_p), ("strides", ctypes.c_void_p),
                ("suboffsets", ctypes.c_void_p), ("internal", ctypes.c_void_p)]


_get_buffer = ctypes.pythonapi.PyObject_GetBuffer
_get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_Py_buffer), ctypes.c_int]
_get_buffer.restype = ctypes.c_int
_release_buffer = ctypes.pythonapi.PyBuffer_Release
_release_buffer.argtypes = [ctypes.POINTER(_Py_buffer)]
_release_buffer.restype = None


def decode_with(data: Union[bytes, memoryview], errors: int, final: bool,
                on_failure: DecodeFailure) -> Tuple[str, int]:
    """The bytes (bytes, or a flat view of bytes) decoded under the decode
    policy, and how many of them were taken: all, unless the input is not
    final and ends with an escape byte, which is then left over. on_failure
    gives the text that stands for a failing piece and where to go on."""
    end = len(data)
    if final:
        result = decode_short(data, errors)
        if result is not None:
            return result, end
    if type(data) is bytes:
        return _decode_at(ctypes.cast(data, ctypes.c_void_p).value or 0, end, errors, final,
                          on_failure)
    # A view, read where it lies: bytes.decode hands a codec a view that
    # does not say whose memory it shows, and copying 10 MB costs more than
    # decoding them. (ctypes takes the address of writable buffers only.)
    buffer = _Py_buffer()
    _get_buffer(data, ctypes.byref(buffer), 0)
    try:
        return _decode_at(buffer.buf or 0, end, errors, final, on_failure)
    finally:
        _release_buffer(ctypes.byref(buffer))


def _decode_at(base: int, end: int, errors: int, final: bool,
               on_failure: DecodeFailure) -> Tuple[str, int]:
    flags = 0 if final else T.MORE
    room = max(T.text.kelu_text_max_decoded_length(end, T.UTF16, errors), 1)
    # A bytearray: its memory is not written before the library writes it.
    output = bytearray(2 * room)
    buffer = (ctypes.c_uint16 * room).from_buffer(output)
    read = ctypes.c_size_t()
    written = ctypes.c_size_t()
    failure = T.kelu_text_failure()
    pieces: List[str] = []
    position = 0
    while position < end:
        status = _decode_into(base + position, end - position, T.UTF16, errors, flags, buffer,
                              len(buffer), ctypes.byref(read), ctypes.byref(written),
                              ctypes.byref(failure))
        if written.value:
            pieces.append(_utf16_decode(memoryview(output)[:2 * written.value])[0])
        if status == T.OK:
            position += read.value
            break
        if status == T.OUTPUT_FULL:
            position += read.value
            continue
        start = position + failure.position
        replacement, position = on_failure(status, start, position + failure.end, failure.value)
        pieces.append(replacement)
    return "".join(pieces), position


class Codec:
    """The conversions of this module as methods. It holds nothing of the
    library: any number may be alive, and close() has nothing to release
    (kept, with the context manager, for code written for earlier versions)."""

    def __enter__(self) -> "Codec":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def close(self) -> None:
        pass

    def encode(self, text: str) -> bytes:
        return encode(text)

    def decode(self, data: Any) -> str:
        return decode(data)


def _raise_encode(status: int, start: int, end: int, value: int) -> Tuple[bytes, int]:
    raise KeluError(status, start, value, "encode", end)


def _raise_decode(status: int, start: int, end: int, value: int) -> Tuple[str, int]:
    raise KeluError(status, start, value, "decode", end)


def encode(text: str) -> bytes:
    """text (str) -> bytes in the byte encoding. Raises KeluError at the
    first code point the encoding lacks (U+0000 and lone surrogates
    included, with their own values); its end is where that run ends."""
    check_text(text, "encode")
    return encode_with(text, None, _raise_encode)


def decode(data: Any) -> str:
    """bytes-like in the byte encoding -> str; raises KeluError at the first
    element that does not decode."""
    view = byte_view(data, "decode")
    return decode_with(data if type(data) is bytes else view, T.DECODE_STRICT, True,
                       _raise_decode)[0]


def read_utf8(data: Any) -> "array[int]":
    """UTF-8 (a bytes-like object, or str to be encoded first) -> array('I')
    of code points, as the library's get_codepoints reads it. The string ends
    at its first NUL byte, like the C string that function takes.

    Each malformed piece becomes one U+FFFD, but the pieces are not those of
    bytes.decode('utf-8', 'replace'), which follows Unicode's "maximal
    subpart" practice:
    - a sequence of its full length whose value is not allowed (overlong
      C0 80, the surrogate ED A0 80, F4 90 80 80 above U+10FFFF) is one
      U+FFFD here, one per byte there;
    - a lead byte whose continuation bytes are missing (E2 82 41) gives a
      U+FFFD for the lead and another for each stray continuation byte here
      (U+FFFD U+FFFD 'A'), one U+FFFD for E2 82 there;
    - a sequence cut off by the end of the string gives one U+FFFD and ends
      the string, even when ASCII follows the lead (E2 41 at the end gives
      U+FFFD alone here, U+FFFD 'A' there).
    """
    if isinstance(data, str):
        raw = data.encode("utf-8", "surrogatepass")
    else:
        try:
            view = byte_view(data, "read_utf8")
        except TypeError:
            raise TypeError("read_utf8() argument must be str or a bytes-like object, "
                            f"not {type_name(data)}") from None
        raw = as_bytes(data, view)
    nul = raw.find(b"\0")
    if nul >= 0:
        raw = raw[:nul]
    # The output comes in pieces of a bounded number of code points, so no
    # more room is made than one piece beyond what is read.
    result = array("I")
    base = ctypes.cast(raw, ctypes.c_void_p).value or 0
    end = len(raw)
    piece = array("I", [0]) * min(end, _READ_PIECE)
    out = piece.buffer_info()[0]
    read = ctypes.c_size_t()
    written = ctypes.c_size_t()
    no_callback = T.malformed_fn()
    position = 0
    while position < end:
        # The rest of the input each time: a sequence cut off by the end of
        # the string is judged where the string ends, not where a piece does.
        status = _read_utf8(base + position, end - position, 0, out, len(piece),
                            ctypes.byref(read), ctypes.byref(written), no_callback, None)
        if status not in (T.OK, T.OUTPUT_FULL):
            raise KeluError(status, position, 0, "read_utf8")
        if written.value == len(piece):
            result.extend(piece)
        else:
            result.extend(piece[:written.value])
        position += read.value
        if status == T.OK:
            break
    return result
