"""read(path): a file opened by its name, the reader chosen from the format table."""
import bz2
import difflib
import gzip
import importlib
import lzma
import mmap
import os
from typing import Any, List, NamedTuple, Optional, Tuple, Union

_ext: Any = importlib.import_module("zerith_parser.zerith_parser")  # the extension

# Compressed files are told by their first bytes, whatever their name.
_MAGIC = ((b"\x1f\x8b", gzip.decompress), (b"BZh", bz2.decompress), (b"\xfd7zXZ\x00", lzma.decompress))


class Format(NamedTuple):
    """One format read by the module: its short name (``format=`` of read), the
    module function reading it, the file-name endings it is chosen by, the kind
    of result, and the write_structure format that writes it (or None)."""

    name: str
    function: str
    suffixes: Tuple[str, ...]
    result: str
    writes: Optional[str]


def _rows() -> List[dict]:
    return [r for r in _ext._format_table() if r["args"] in ("text", "data", "path")]


def formats() -> List[Format]:
    """The formats read from one file, in the order of the module's functions:
    name, module function, file-name endings, result kind ("structure",
    "trajectory", "spectrum" or "bonds") and the write_structure format that
    writes it, if any. For an open-file dialog or a format menu."""
    return [Format(r["name"][len("parse_"):], r["name"], tuple(r["suffixes"] + r["names"]), r["result"], r["writes"])
            for r in _rows()]


def _by_name(format: str) -> Format:
    known = {f.name: f for f in formats()}
    key = format.lower()
    if key.startswith("parse_"):
        key = key[len("parse_"):]
    key = key.lstrip(".")
    if key in known:
        return known[key]
    for f in known.values():  # a file ending names its format too: "pdb", ".cif"
        if "." + key in f.suffixes:
            return f
    close = difflib.get_close_matches(key, list(known), n=3)
    hint = f"; did you mean {' or '.join(repr(c) for c in close)}?" if close else ""
    raise ValueError(f"unknown format {format!r}{hint} (known: {', '.join(known)})")


def _by_suffix(path: str) -> Format:
    # The extension's matcher, the one default_bond_source answers from:
    # endings in any case, a compression ending ignored, names by role
    # (POSCAR, CONTCAR_relaxed, XDATCAR.gz), the longest match winning.
    function = _ext._format_of_name(os.path.basename(path))
    known = {f.function: f for f in formats()}
    if function not in known:
        raise ValueError(f"cannot tell the format of {path!r} from its name; pass format= "
                         f"(one of: {', '.join(f.name for f in known.values())})")
    return known[function]


def _content(path: str) -> Any:
    """The file's bytes: a read-only map of the file itself, or the
    decompressed bytes of a gzip, bzip2 or xz file."""
    with open(path, "rb") as f:
        head = f.read(6)
        for magic, decompress in _MAGIC:
            if head.startswith(magic):
                f.seek(0)
                return decompress(f.read())
        if os.fstat(f.fileno()).st_size == 0:
            return b""
        return mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)


def read(path: Union[str, "os.PathLike[str]"], format: Optional[str] = None) -> Any:
    """Read the file at `path` with the reader of its format and return its
    result (PyStructure, PyTrajectoryData, PySpectrum, or a bond array).

    The format comes from the file's name (``.pdb``, ``.cif.gz``, ``POSCAR``,
    ...) unless `format` names it ("pdb", "xtc", "lammps_data", ... or the
    module function's name). Files compressed with gzip, bzip2 or xz are
    recognised by their first bytes and read transparently. The file's bytes
    reach the reader as they are, without decoding. A reader's ValueError is
    raised with a note naming the path and the format."""
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"read() argument 'path' must be str or os.PathLike, not {type(path).__name__}")
    path = os.fspath(path)
    if not isinstance(path, str):
        raise TypeError("read() argument 'path' must name a file with a str path")
    fmt = _by_suffix(path) if format is None else _by_name(format)
    try:
        if fmt.function == "parse_top_bonds_from_path":
            return getattr(_ext, fmt.function)(path)
        content = _content(path)
        try:
            return _ext._read_buffer(fmt.function, content)
        finally:
            if isinstance(content, mmap.mmap):
                content.close()
    except ValueError as e:
        note = f"while reading {path!r} as {fmt.name}"
        if hasattr(e, "add_note"):
            e.add_note(note)
        else:  # Python < 3.11: the same attribute, printed by newer tracebacks
            e.__notes__ = getattr(e, "__notes__", []) + [note]
        raise
