"""The package's build step: besides the Python files, build the shared library
with the repository's CMake and put a copy of it, the fold table and the
version into the package. Everything else is in pyproject.toml."""

import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build import build
from setuptools.command.build_py import build_py
from setuptools.command.egg_info import egg_info

HERE = Path(__file__).resolve().parent
REPOSITORY = HERE.parent.parent
HEADER = REPOSITORY / "include" / "kelu_codec.h"
FOLD_TABLE = REPOSITORY / "data" / "fold.tsv"

if sys.platform == "win32":
    LIBRARY = "kelu_codec.dll"
elif sys.platform == "darwin":
    LIBRARY = "libkelu_codec.1.dylib"
else:
    LIBRARY = "libkelu_codec.so.1"


def header_version() -> str:
    if not HEADER.exists():
        sys.exit(f"kelu_codec builds from its repository: {HEADER} is missing")
    text = HEADER.read_text(encoding="utf-8")
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH"):
        match = re.search(rf"^#define KELU_CODEC_VERSION_{part} (\d+)", text, re.M)
        if not match:
            sys.exit(f"{HEADER} defines no KELU_CODEC_VERSION_{part}")
        parts.append(match.group(1))
    return ".".join(parts)


_scratch = ""


def scratch_folder() -> str:
    """Intermediate files go to a folder of the run's own, not beside the
    sources, so builds from different trees or at the same time never meet."""
    global _scratch
    if not _scratch:
        _scratch = tempfile.mkdtemp(prefix="kelu_codec-build-")
        atexit.register(shutil.rmtree, _scratch, True)
    return _scratch


class BuildInScratchFolder(build):
    def initialize_options(self) -> None:
        super().initialize_options()
        self.build_base = scratch_folder()


class MetadataInScratchFolder(egg_info):
    def finalize_options(self) -> None:
        if self.egg_base is None:
            self.egg_base = scratch_folder()
        super().finalize_options()


class BuildWithLibrary(build_py):
    def run(self) -> None:
        super().run()
        package = Path(self.build_lib) / "kelu_codec"
        package.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(self.build_library(), package / LIBRARY)
        shutil.copyfile(FOLD_TABLE, package / "fold.tsv")
        (package / "_version.py").write_text(f'__version__ = "{header_version()}"\n',
                                            encoding="utf-8")

    def build_library(self) -> Path:
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("building kelu_codec needs CMake 3.25 or later on PATH")
        folder = Path(self.get_finalized_command("build").build_temp) / "cmake"
        configure = [cmake, "-S", str(REPOSITORY), "-B", str(folder),
                     "-DCMAKE_BUILD_TYPE=Release", "-DKELU_BUILD_TESTS=OFF",
                     "-DKELU_BUILD_EXAMPLES=OFF", "-DKELU_BUILD_BENCHMARKS=OFF",
                     "-DKELU_BUILD_CLI=OFF", "-DKELU_INSTALL=OFF", "--no-warn-unused-cli"]
        if shutil.which("ninja") and not os.environ.get("CMAKE_GENERATOR"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        # The parallel level is CMake's own: CMAKE_BUILD_PARALLEL_LEVEL.
        subprocess.run([cmake, "--build", str(folder), "--target", "kelu_codec"], check=True)
        found = [path for path in folder.rglob(LIBRARY) if path.is_file()]
        if not found:
            sys.exit(f"the CMake build made no {LIBRARY} in {folder}")
        return found[0]


class BinaryDistribution(Distribution):
    """The package carries a native library: its wheel is for one platform."""

    def has_ext_modules(self) -> bool:
        return True


setup(
    version=header_version(),
    distclass=BinaryDistribution,
    cmdclass={"build": BuildInScratchFolder, "build_py": BuildWithLibrary,
              "egg_info": MetadataInScratchFolder},
)
