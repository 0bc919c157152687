"""The installed package as a user gets it: python installed_check.py VENV VERSION,
run from a folder outside the sources, without KELU_CODEC_LIBRARY."""

import os
import sys
import tempfile


def main() -> None:
    venv, version = os.path.realpath(sys.argv[1]), sys.argv[2]
    assert "KELU_CODEC_LIBRARY" not in os.environ
    import kelu_codec
    from kelu_codec import _native

    package = os.path.dirname(os.path.realpath(kelu_codec.__file__))
    assert package.startswith(venv + os.sep), f"imported from {package}, not from {venv}"
    own_copy = os.path.join(package, _native.BUNDLED_LIBRARY)
    assert _native.library_candidates() == [own_copy], _native.library_candidates()
    assert kelu_codec.lib.path == own_copy, kelu_codec.lib.path
    assert kelu_codec.__version__ == version, (kelu_codec.__version__, version)
    for data in ("py.typed", "fold.tsv"):
        assert os.path.isfile(os.path.join(package, data)), f"{data} is not installed"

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
    print(f"kelu_codec {version} installed in {package}: round trip through a file passed")


if __name__ == "__main__":
    main()
