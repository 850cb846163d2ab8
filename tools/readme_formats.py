#!/usr/bin/env python3
"""Print the README's table of formats from the format table of the built
module (PYTHONPATH=build python tools/readme_formats.py); `--write` puts it
into README.md between its markers. A test fails when the README is stale."""
import pathlib
import sys

BEGIN = "<!-- formats: written by tools/readme_formats.py -->"
END = "<!-- end of formats -->"
README = pathlib.Path(__file__).resolve().parent.parent / "README.md"


def table():
    import zerith_parser as zp
    rows = ["| format (`format=`) | function | file names | result | written by `write_structure` |",
            "|---|---|---|---|---|"]
    for f in zp.formats():
        names = ", ".join(f"`{s}`" for s in f.suffixes) or "-"
        rows.append(f"| {f.name} | `{f.function}` | {names} | {f.result} | {f.writes or ''} |")
    return "\n".join(rows)


def block():
    return f"{BEGIN}\n{table()}\n{END}"


def main():
    if sys.argv[1:] == ["--write"]:
        text = README.read_text()
        start, end = text.index(BEGIN), text.index(END) + len(END)
        README.write_text(text[:start] + block() + text[end:])
    else:
        print(table())


if __name__ == "__main__":
    main()
