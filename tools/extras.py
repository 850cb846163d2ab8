#!/usr/bin/env python3
"""Print the requirements of one optional-dependency group of pyproject.toml.

Runs on every Python the project supports: tomllib arrived in 3.11, so older
interpreters read the one table needed with a small reader of its own (the
group's array of quoted requirement strings).
"""
import re
import sys


def groups(text):
    try:
        import tomllib
    except ImportError:  # Python < 3.11
        section = re.search(r"^\[project\.optional-dependencies\]\s*$(.*?)(?=^\[|\Z)", text, re.M | re.S)
        out = {}
        for m in re.finditer(r"^([A-Za-z0-9_.-]+)\s*=\s*\[(.*?)\]", section.group(1) if section else "", re.M | re.S):
            body = re.sub(r"#[^\n]*", "", m.group(2))
            out[m.group(1)] = re.findall(r"\"([^\"]*)\"|'([^']*)'", body)
            out[m.group(1)] = [a or b for a, b in out[m.group(1)]]
        return out
    return tomllib.loads(text)["project"]["optional-dependencies"]


def main():
    with open("pyproject.toml", encoding="utf-8") as f:
        text = f.read()
    print(" ".join(groups(text)[sys.argv[1]]))


if __name__ == "__main__":
    main()
