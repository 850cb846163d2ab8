#!/usr/bin/env python3
"""Parse example inputs the project generates itself and print what was read.

Every module in tools/demos/ contributes one section: a `run()` function that
builds its example input, parses it and prints a short summary.
"""
import importlib
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))


def main():
    for path in sorted((HERE / "demos").glob("*.py")):
        if path.name.startswith("_"):
            continue
        module = importlib.import_module(f"demos.{path.stem}")
        module.run()


if __name__ == "__main__":
    main()
