"""Finding and loading the package's libraries: the one an environment
variable names, else the copy inside this package, else a system-wide
installation found by the platform's library search. A bare file name is
never tried, so nothing is loaded from the current directory."""

import ctypes
import glob
import os
import sys
from typing import Any, Dict, List, Optional, Tuple

HERE = os.path.dirname(os.path.abspath(__file__))


def bundled_patterns(name: str) -> List[str]:
    """The file names the build step gives the package's own copy."""
    if sys.platform == "win32":
        return [f"{name}.dll"]
    if sys.platform == "darwin":
        return [f"lib{name}.[0-9]*.dylib"]
    return [f"lib{name}.so.[0-9]*"]


def bundled(name: str) -> Optional[str]:
    for pattern in bundled_patterns(name):
        found = sorted(glob.glob(os.path.join(glob.escape(HERE), pattern)))
        if found:
            return found[0]
    return None


def library_candidates(name: str, variable: str) -> List[str]:
    """The libraries to try, in order."""
    path = os.environ.get(variable)
    if path:
        return [path]
    own = bundled(name)
    if own:
        return [own]
    # The loader resolves the name find_library gives through its own search
    # path, which never holds the current directory on POSIX; on Windows
    # find_library returns a full path from PATH. (Imported here only: it
    # brings subprocess and threading, and a sub-interpreter that imports
    # threading in a thread other than its first cannot be destroyed on 3.11.)
    import ctypes.util

    found = ctypes.util.find_library(name)
    return [found] if found else []


class Library:
    """The exported functions, declared, as attributes. (A ctypes library
    object itself refuses attribute names of the __Name__ form and hands out
    a fresh, undeclared function object for each lookup by key.)"""

    def __init__(self, handle: ctypes.CDLL, path: str,
                 functions: Dict[str, Tuple[Optional[type], List[type]]]) -> None:
        self.handle = handle
        self.path = path
        for name, (restype, argtypes) in functions.items():
            function = handle[name]
            function.restype = restype
            function.argtypes = argtypes
            setattr(self, name, function)

    def __getattr__(self, name: str) -> Any:  # tells type checkers every name is there
        raise AttributeError(name)


def load(name: str, variable: str,
         functions: Dict[str, Tuple[Optional[type], List[type]]]) -> Library:
    errors = []
    for path in library_candidates(name, variable):
        try:
            return Library(ctypes.CDLL(path), path, functions)
        except OSError as error:
            errors.append(f"{path}: {error}")
    if not errors:
        errors.append("no copy inside the package and none installed system-wide")
    raise OSError(f"cannot load {name} (set {variable} to its path)\n  " + "\n  ".join(errors))
