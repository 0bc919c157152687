"""The package's build step: besides the Python files, build the two shared
libraries (kelu_text, which the package converts through, and kelu_codec,
declared on kelu_codec.lib) with the project's CMake and put them into the
package, with the version and the file that makes the codec found without
an import. Everything else is in pyproject.toml.

The C and C++ sources come from the repository two folders up, or, in an
sdist, from its folder native/, where the sdist command puts them."""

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
from setuptools.command.sdist import sdist
from wheel.bdist_wheel import bdist_wheel

HERE = Path(__file__).resolve().parent

# What the two libraries are built from, relative to the top of the sources:
# the build files, the layers from the C headers up to the text library, and
# the data the tables are made from.
NATIVE_SOURCES = ("CMakeLists.txt", "LICENSE", "cmake", "include", "platform", "memory",
                  "codec", "frontend", "text", "data")
NATIVE_IN_SDIST = "native"
LOOKUP_FILE = "kelu_codec.pth"


def native_root() -> Path:
    for root in (HERE / NATIVE_IN_SDIST, HERE.parent.parent):
        if (root / "CMakeLists.txt").is_file() and (root / "include" / "kelu_codec.h").is_file():
            return root
    sys.exit(f"kelu_codec builds from its sources: neither {HERE / NATIVE_IN_SDIST} nor the "
             f"repository around {HERE} holds them")


def header_version(root: Path) -> str:
    header = root / "include" / "kelu_codec.h"
    text = header.read_text(encoding="utf-8")
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH"):
        match = re.search(rf"^#define KELU_CODEC_VERSION_{part} (\d+)", text, re.M)
        if not match:
            sys.exit(f"{header} defines no KELU_CODEC_VERSION_{part}")
        parts.append(match.group(1))
    return ".".join(parts)


# The libraries' targets, and the file names the loader looks for in the
# package (the soname on ELF, so the copy is the file the linker names).
LIBRARIES = ("kelu_text", "kelu_codec")


def library_patterns(target: str):
    if sys.platform == "win32":
        return [f"{target}.dll"]
    if sys.platform == "darwin":
        return [f"lib{target}.[0-9].dylib"]
    return [f"lib{target}.so.[0-9]", f"lib{target}.so.[0-9][0-9]"]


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


def build_libraries(folder: Path):
    """Builds the libraries with CMake in folder; returns their files."""
    root = native_root()
    cmake = shutil.which("cmake")
    if cmake is None:
        sys.exit("building kelu_codec needs CMake 3.25 or later on PATH")
    configure = [cmake, "-S", str(root), "-B", str(folder), "-DCMAKE_BUILD_TYPE=Release",
                 "-DKELU_BUILD_TESTS=OFF", "-DKELU_BUILD_EXAMPLES=OFF",
                 "-DKELU_BUILD_BENCHMARKS=OFF", "-DKELU_BUILD_CLI=OFF",
                 "-DKELU_BUILD_DATABASES=OFF", "-DKELU_BUILD_DOTNET=OFF", "-DKELU_BUILD_JAVA=OFF",
                 "-DKELU_BUILD_WEB=OFF", "-DKELU_INSTALL=OFF", "--no-warn-unused-cli"]
    if shutil.which("ninja") and not os.environ.get("CMAKE_GENERATOR"):
        configure += ["-G", "Ninja"]
    subprocess.run(configure, check=True)
    targets = [name for name in LIBRARIES if name != "kelu_text" or (root / "text").is_dir()]
    # The parallel level is CMake's own: CMAKE_BUILD_PARALLEL_LEVEL.
    subprocess.run([cmake, "--build", str(folder), "--target", *targets], check=True)
    files = []
    for target in targets:
        found = sorted({path for pattern in library_patterns(target)
                        for path in folder.rglob(pattern)})
        if not found:
            sys.exit(f"the CMake build made no {library_patterns(target)[0]} in {folder}")
        files.append(found[0])
    return files


class BuildWithLibraries(build_py):
    """The wheel's package gets the libraries and the version; its top gets
    the lookup file. An editable install runs the package from its sources,
    so there the libraries are built into the sources' package folder."""

    def run(self) -> None:
        super().run()
        if self.editable_mode:
            package = HERE / "kelu_codec"
        else:
            package = Path(self.build_lib) / "kelu_codec"
            package.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(HERE / LOOKUP_FILE, Path(self.build_lib) / LOOKUP_FILE)
        folder = Path(self.get_finalized_command("build").build_temp) / "cmake"
        for library in build_libraries(folder):
            # A copy, not a link: the file itself goes into the package.
            shutil.copyfile(library.resolve(), package / library.name)
        (package / "_version.py").write_text(
            f'__version__ = "{header_version(native_root())}"\n', encoding="utf-8")


class SdistWithSources(sdist):
    """The sdist carries the sources the libraries are built from."""

    def make_release_tree(self, base_dir: str, files) -> None:
        super().make_release_tree(base_dir, files)
        root = native_root()
        target = Path(base_dir) / NATIVE_IN_SDIST
        if root == target:
            return
        ignore = shutil.ignore_patterns("__pycache__", "*.pyc", ".*")
        for name in NATIVE_SOURCES:
            source = root / name
            if source.is_dir():
                shutil.copytree(source, target / name, ignore=ignore)
            elif source.is_file():
                target.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(source, target / name)


class WheelForAnyPython3(bdist_wheel):
    """The package is Python code and ctypes over C libraries: one wheel
    serves every Python 3 of its platform."""

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform


class BinaryDistribution(Distribution):
    """The package carries native libraries: its wheel is for one platform."""

    def has_ext_modules(self) -> bool:
        return True


# pip show and older tools read the home page from its own field, which the
# [project] table does not fill: it is the table's Homepage.
HOMEPAGE = re.search(r'^Homepage = "(.+)"$', (HERE / "pyproject.toml").read_text(encoding="utf-8"),
                     re.M).group(1)

setup(
    version=header_version(native_root()),
    url=HOMEPAGE,
    distclass=BinaryDistribution,
    cmdclass={"build": BuildInScratchFolder, "build_py": BuildWithLibraries,
              "egg_info": MetadataInScratchFolder, "sdist": SdistWithSources,
              "bdist_wheel": WheelForAnyPython3},
)
