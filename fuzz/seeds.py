#!/usr/bin/env python3
"""Write the seed corpus of every fuzz target into DIR/<target>/.

Seeds are small valid inputs: the inline fixtures the tests use for each format
(the shared `fixtures` package) and, where installed, the sample files of
MDAnalysisTests (first 64 KiB).
Usage: fuzz/seeds.py DIR TARGET...
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import fixtures  # noqa: E402

LIMIT = 64 * 1024


def main():
    out = pathlib.Path(sys.argv[1])
    try:
        from MDAnalysisTests import datafiles
    except Exception:  # peers not installed: inline seeds only
        datafiles = None
    for target in sys.argv[2:]:
        d = out / target
        d.mkdir(parents=True, exist_ok=True)
        for i, text in enumerate(fixtures.INLINE.get(target, [])):
            (d / f"inline{i}").write_bytes(text.encode())
        for name in fixtures.SAMPLES.get(target, []):
            path = getattr(datafiles, name, None) if datafiles else None
            if path and pathlib.Path(path).is_file():
                with open(path, "rb") as f:
                    (d / f"sample_{name}").write_bytes(f.read(LIMIT))
        for i, blob in enumerate(fixtures.binary_seeds(target)):
            (d / f"built{i}").write_bytes(blob)
        if not any(d.iterdir()):
            (d / "empty").write_bytes(b"")


if __name__ == "__main__":
    main()
