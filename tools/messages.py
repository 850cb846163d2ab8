#!/usr/bin/env python3
"""The error and warning messages of the readers, as written in their sources.

A message is a string literal that stands first inside a `fail(...)` or
`format(...)` / `text::format(...)` call in core/formats/<reader>.cpp
(adjacent literals joined, escapes kept as written). Hosts match on the texts
that exist, so those are kept as they are: tests/messages_allowlist.txt lists
them, and a test holds every other message to the reader's style (it starts
with the reader's prefix, the leading word most of its listed messages share,
and ends without a period).

`python3 tools/messages.py` prints the messages of every reader;
`python3 tools/messages.py --write` rewrites the allowlist from the code. The
list was written once, from the messages of the first release: rewriting it
blesses every message the code holds, so do it only to drop messages that left
the code, and check in the diff that it removes lines and adds none.
"""
import pathlib
import re
import sys
from collections import Counter

ROOT = pathlib.Path(__file__).resolve().parent.parent
READERS = ROOT / "core" / "formats"
ALLOWLIST = ROOT / "tests" / "messages_allowlist.txt"

# Comments, string and character literals are consumed whole, so that a call
# written inside a comment or a string is not taken for one.
_LITERAL = r'"(?:[^"\\\n]|\\.)*"'
_TOKENS = re.compile(r"//[^\n]*|/\*.*?\*/|" + _LITERAL + r"|'(?:[^'\\\n]|\\.)*'|\b(?:fail|format)\s*\(", re.S)
_FIRST_ARG = re.compile(r"\s*((?:" + _LITERAL + r"\s*)+)")


def messages_in(source):
    """The message literals of one source text, in order of appearance."""
    out = []
    for m in _TOKENS.finditer(source):
        if m.group().endswith("("):
            arg = _FIRST_ARG.match(source, m.end())
            if arg:
                out.append("".join(lit[1:-1] for lit in re.findall(_LITERAL, arg.group(1))))
    return out


def reader_messages():
    """{reader: [message, ...]} for every core/formats/<reader>.cpp that has messages."""
    found = {}
    for path in sorted(READERS.glob("*.cpp")):
        msgs = messages_in(path.read_text(encoding="utf-8"))
        if msgs:
            found[path.stem] = msgs
    return found


def load_allowlist():
    lines = ALLOWLIST.read_text(encoding="utf-8").splitlines()
    return {line for line in lines if line and not line.startswith("#")}


def leading_word(message):
    """The first word of a message, a colon after it dropped ("VASP: ..." and
    "VASP file ..." both lead with VASP); None for a placeholder."""
    word = message.split(" ", 1)[0]
    return word.removesuffix(":") if word and "{" not in word else None


# Readers whose messages share no leading name today, or whose file pair has
# one name each: what a new message of theirs starts with (each a name some of
# their messages already use; several where the reader reads several files).
PREFIXES = {
    "amber": ("prmtop", "inpcrd"),
    "lammps_data": "LAMMPS",
    "lammpstrj": "LAMMPS",
    "mmcif_conn": "mmCIF",
    "netcdf": "NetCDF",
    "traj": "ASE",
    "xtc": "XTC",
}


def prefix_of(reader, messages):
    """The reader's prefix: its entry in PREFIXES when it has one (a name or a
    tuple of names); else the most common leading word of its messages that is
    a name (written with a capital letter or followed by a colon), when it leads
    at least a third of them."""
    if reader in PREFIXES:
        return PREFIXES[reader]
    names = Counter()
    for msg in set(messages):
        word = leading_word(msg)
        if word and (word != word.lower() or msg.startswith(word + ":")):
            names[word] += 1
    if names:
        word, count = min(names.items(), key=lambda kv: (-kv[1], kv[0]))  # ties: the first in order
        if 3 * count >= len(set(messages)):
            return word
    return None


def write_allowlist():
    head = ["# The messages of the readers that hosts may match on: fixed texts, written",
            "# once by tools/messages.py --write (read its docstring before running it",
            "# again). One literal a line, as written in the source, under its reader."]
    body = []
    for reader, msgs in reader_messages().items():
        body += ["", f"# {reader}"] + sorted(set(msgs))
    ALLOWLIST.write_text("\n".join(head + body) + "\n", encoding="utf-8")


def main():
    if sys.argv[1:] == ["--write"]:
        write_allowlist()
    else:
        for reader, msgs in reader_messages().items():
            print(f"{reader}: prefix {prefix_of(reader, msgs)!r}")
            for msg in msgs:
                print(f"    {msg}")


if __name__ == "__main__":
    main()
