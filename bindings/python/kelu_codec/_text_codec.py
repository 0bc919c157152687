"""The text encoding "kelu" in Python's codecs registry: stateless functions,
incremental encoder and decoder, stream reader and writer, with Python's
error-handler protocol at every character or element that does not convert."""

import codecs
from typing import Any, Optional, Tuple, Union

from ._convert import (
    Codec,
    KeluError,
    byte_view,
    check_text,
    describe_failure,
    element_table,
)
from ._native import KELU_ERR_INVALID_INPUT, KELU_ERR_TRUNCATED_ESCAPE

NAME = "kelu"

# Python's replace handler offers '?', which the encoding lacks; its byte 0x3F
# is the Arabic question mark, which is what a replacement means.
_REPLACEMENT_QUESTION_MARK = {"?": b"\x3f"}


def _handler_result(result: Any, length: int, direction: str) -> Tuple[Any, int]:
    if not (isinstance(result, tuple) and len(result) == 2 and isinstance(result[1], int)):
        raise TypeError(f"{direction} error handler must return (str/bytes, int) tuple")
    replacement, position = result
    if position < 0:
        position += length
    if not 0 <= position <= length:
        raise IndexError(f"position {result[1]} from error handler out of bounds")
    return replacement, position


def _encode_replacement(replacement: Union[str, bytes], error: UnicodeEncodeError) -> bytes:
    if isinstance(replacement, (bytes, bytearray)):
        return bytes(replacement)
    if not isinstance(replacement, str):
        raise TypeError("encoding error handler must return (str/bytes, int) tuple")
    elements = element_table()
    pieces = []
    for character in replacement:
        piece = elements.get(character) or _REPLACEMENT_QUESTION_MARK.get(character)
        if piece is None:
            raise error  # a replacement the encoding cannot hold either
        pieces.append(piece)
    return b"".join(pieces)


def encode_text(text: Any, errors: Optional[str] = "strict") -> bytes:
    check_text(text, "kelu_encode")
    errors = errors or "strict"

    def on_failure(status: int, position: int, value: int) -> Tuple[bytes, int]:
        if status != KELU_ERR_INVALID_INPUT:
            raise MemoryError(describe_failure(status, value, "encode")) from KeluError(
                status, position, value, "encode")
        # Like Python's own codecs, one error covers the whole run of
        # characters that cannot be encoded.
        elements = element_table()
        end = position + 1
        while end < len(text) and text[end] not in elements:
            end += 1
        error = UnicodeEncodeError(NAME, text, position, end,
                                   describe_failure(status, value, "encode"))
        if errors == "strict":
            raise error
        replacement, resume = _handler_result(codecs.lookup_error(errors)(error), len(text),
                                              "encoding")
        return _encode_replacement(replacement, error), resume

    with Codec() as codec:
        return codec.encode_with(text, on_failure)


def decode_bytes(data: Any, errors: Optional[str] = "strict",
                 final: bool = True) -> Tuple[str, int]:
    view = byte_view(data, "kelu_decode")
    errors = errors or "strict"
    whole: Optional[bytes] = None

    def on_failure(status: int, position: int, value: int) -> Tuple[str, int]:
        nonlocal whole
        if status == KELU_ERR_INVALID_INPUT:
            end = position + (2 if value > 0xFF else 1)  # an escape element is two bytes
        elif status == KELU_ERR_TRUNCATED_ESCAPE:
            end = position + 1
        else:
            raise MemoryError(describe_failure(status, value, "decode")) from KeluError(
                status, position, value, "decode")
        if whole is None:
            # The exception holds the input as bytes: made once, not at every error.
            whole = data if type(data) is bytes else view.tobytes()
        error = UnicodeDecodeError(NAME, whole, position, end,
                                   describe_failure(status, value, "decode"))
        if errors == "strict":
            raise error
        replacement, resume = _handler_result(codecs.lookup_error(errors)(error), len(view),
                                              "decoding")
        if not isinstance(replacement, str):
            raise TypeError("decoding error handler must return (str, int) tuple")
        return replacement, resume

    with Codec() as codec:
        return codec.decode_with(view, final, on_failure)


class TextCodec(codecs.Codec):
    def encode(self, input: str, errors: str = "strict") -> Tuple[bytes, int]:
        return encode_text(input, errors), len(input)

    def decode(self, input: Any, errors: str = "strict") -> Tuple[str, int]:
        return decode_bytes(input, errors, True)


class IncrementalEncoder(codecs.IncrementalEncoder):
    """Every character encodes on its own, so nothing is held between calls."""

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


def _encode(input: str, errors: str = "strict") -> Tuple[bytes, int]:
    return encode_text(input, errors), len(input)


def _decode(input: Any, errors: str = "strict") -> Tuple[str, int]:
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
    return CODEC_INFO if name == NAME else None


def register() -> None:
    codecs.register(_search)

