"""The installed package as a user gets it: python installed_check.py VENV VERSION,
run from a folder outside the sources, without KELU_TEXT_LIBRARY or
KELU_CODEC_LIBRARY."""

import os
import subprocess
import sys
import sysconfig
import tempfile


def main() -> None:
    venv, version = os.path.realpath(sys.argv[1]), sys.argv[2]
    for variable in ("KELU_TEXT_LIBRARY", "KELU_CODEC_LIBRARY"):
        assert variable not in os.environ, variable

    # Found without an import: the lookup file registers a search function
    # only, and the package is imported the first time "kelu" is looked up.
    found = subprocess.run(
        [sys.executable, "-c", "import sys, codecs\n"
         "assert 'kelu_codec' not in sys.modules, 'imported at start-up'\n"
         "print('سلام'.encode('kelu-codec'), 'kelu_codec' in sys.modules)"],
        check=True, capture_output=True, text=True).stdout.strip()
    assert found == r"b'\x8a\x95\x7f\x96' True", found
    site = sysconfig.get_paths()["purelib"]
    assert os.path.isfile(os.path.join(site, "kelu_codec.pth")), "the lookup file is not installed"

    import kelu_codec
    from kelu_codec import _loading, _native, _text

    package = os.path.dirname(os.path.realpath(kelu_codec.__file__))
    assert package.startswith(venv + os.sep), f"imported from {package}, not from {venv}"
    for name, library in (("kelu_text", _text.text), ("kelu_codec", _native.lib)):
        own_copy = _loading.bundled(name)
        assert own_copy and os.path.dirname(own_copy) == package, (name, own_copy)
        assert library.path == own_copy, (name, library.path)
    assert kelu_codec.__version__ == version, (kelu_codec.__version__, version)
    assert os.path.isfile(os.path.join(package, "py.typed")), "py.typed is not installed"

    text = "بِسْمِ اللَّهِ الرَّحْمَٰنِ الرَّحِيمِ ۖ\nHello, world؟\n" * 1000
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "text.kelu")
        with open(path, "w", encoding="kelu") as file:
            file.write(text)
        with open(path, "rb") as file:
            assert file.read() == text.encode("kelu")
        with open(path, encoding="kelu") as file:
            assert file.read() == text
    assert "٣ ?".encode("kelu", errors="kelu-fold") == "3 ؟".encode("kelu")
    print(f"kelu_codec {version} installed in {package}: lookup and round trip through a file passed")


if __name__ == "__main__":
    main()
