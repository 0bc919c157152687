"""The fold table (characters the encoding lacks, each with what a reader
reads the same and the encoding has), as the library holds it, and the error
handlers named after it. The codec "kelu" hands these two names to the
library as its fold policies; the handlers serve every other codec."""

import _thread
import codecs
import ctypes
import types
from typing import Mapping, Optional, Tuple, Union

from . import _text as T

_table: Optional[Mapping[str, str]] = None
# _thread, not threading: see _loading.library_candidates.
_table_lock = _thread.allocate_lock()


def fold_table() -> Mapping[str, str]:
    """The library's fold table, read-only: "from" character -> the text a
    reader reads the same (possibly empty)."""
    global _table
    if _table is None:
        with _table_lock:
            if _table is None:
                rows = {}
                row = T.kelu_text_fold()
                for index in range(T.text.kelu_text_fold_count()):
                    if T.text.kelu_text_fold_at(index, ctypes.byref(row)) != T.OK:
                        raise RuntimeError(f"the library has no fold row {index}")
                    to = "".join(chr(row.to[i]) for i in range(row.to_length))
                    rows[chr(getattr(row, "from"))] = to
                _table = types.MappingProxyType(rows)
    return _table


ARABIC_QUESTION_MARK = "\u061f"


def _fold(error: UnicodeError, fallback: Optional[str]) -> Tuple[Union[str, bytes], int]:
    if isinstance(error, UnicodeEncodeError):
        table = fold_table()
        text = error.object
        pieces = []
        for position in range(error.start, error.end):
            folded = table.get(text[position])
            if folded is None:
                if fallback is None:
                    if position == error.start:
                        raise error
                    # What folds; the codec comes back with the rest of the run.
                    return "".join(pieces), position
                folded = fallback
            pieces.append(folded)
        # The whole run at once: one call, however long the run.
        return "".join(pieces), error.end
    if isinstance(error, UnicodeDecodeError):
        # Bytes have nothing to fold: as strict, or as replace.
        if fallback is None:
            raise error
        return "\ufffd", error.end
    raise TypeError(f"don't know how to handle {type(error).__name__} in error callback")


def fold_errors(error: UnicodeError) -> Tuple[Union[str, bytes], int]:
    """kelu-fold: each character of the fold table becomes its replacement;
    any other failure is raised, as strict does."""
    return _fold(error, None)


def fold_replace_errors(error: UnicodeError) -> Tuple[Union[str, bytes], int]:
    """kelu-fold-replace: as kelu-fold, but a character that does not fold
    becomes the Arabic question mark (and undecodable bytes U+FFFD)."""
    return _fold(error, ARABIC_QUESTION_MARK)


def register_handlers() -> None:
    codecs.register_error("kelu-fold", fold_errors)
    codecs.register_error("kelu-fold-replace", fold_replace_errors)
