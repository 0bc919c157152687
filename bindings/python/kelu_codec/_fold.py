"""The fold table (characters the encoding lacks, each with what a reader
reads the same and the encoding has) and the error handlers built on it."""

import codecs
import os
import re
import threading
from typing import Dict, Optional, Tuple, Union

_HERE = os.path.dirname(os.path.abspath(__file__))
# The installed package carries the table; a checkout of the repository keeps
# it in data/ at the top.
_LOCATIONS = (
    os.path.join(_HERE, "fold.tsv"),
    os.path.join(_HERE, os.pardir, os.pardir, os.pardir, "data", "fold.tsv"),
)

_CODE_POINT = re.compile(r"U\+([0-9A-F]{4,6})\Z")


def _code_point(field: str, where: str) -> str:
    match = _CODE_POINT.match(field)
    if not match or int(match.group(1), 16) > 0x10FFFF:
        raise ValueError(f"{where}: {field!r} is not a code point written U+XXXX")
    return chr(int(match.group(1), 16))


def parse_fold_table(text: str, name: str = "fold.tsv") -> Dict[str, str]:
    """The rows of a fold table: "from" character -> its replacement text.
    Lines starting with '#' and empty lines are comments; a row is three
    fields separated by tabs: U+XXXX, the replacement as U+XXXX values
    separated by single spaces (or nothing), and a one-word reason."""
    table: Dict[str, str] = {}
    for number, line in enumerate(text.splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        where = f"{name}:{number}"
        fields = line.split("\t")
        if len(fields) != 3 or not fields[2]:
            raise ValueError(f"{where}: a row is three tab-separated fields")
        source = _code_point(fields[0], where)
        if source in table:
            raise ValueError(f"{where}: {fields[0]} has a row already")
        target = fields[1]
        table[source] = "".join(_code_point(part, where) for part in target.split(" ")) \
            if target else ""
    return table


_table: Optional[Dict[str, str]] = None
_table_lock = threading.Lock()


def fold_table() -> Dict[str, str]:
    """The project's fold table, read on first use."""
    global _table
    with _table_lock:
        if _table is None:
            for path in _LOCATIONS:
                if os.path.exists(path):
                    with open(path, encoding="utf-8") as source:
                        _table = parse_fold_table(source.read(), path)
                    break
            else:
                raise FileNotFoundError("the fold table fold.tsv is not installed with kelu_codec")
        return _table


ARABIC_QUESTION_MARK = "\u061f"


def _fold(error: UnicodeError, fallback: Optional[str]) -> Tuple[Union[str, bytes], int]:
    if isinstance(error, UnicodeEncodeError):
        table = fold_table()
        text = error.object
        position = error.start
        pieces = []
        while position < error.end and text[position] in table:
            pieces.append(table[text[position]])
            position += 1
        if position > error.start:
            # What folds; the codec comes back for the rest of the run.
            return "".join(pieces), position
        if fallback is None:
            raise error
        return ARABIC_QUESTION_MARK, error.start + 1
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
