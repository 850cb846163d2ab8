"""The command line: ``zerith-parser`` or ``python -m zerith_parser``.

    info FILE...             what each file holds (--json for a machine-readable list)
    convert IN OUT           write one frame of IN as XYZ, PDB or MOL (by OUT's suffix)
    formats                  the formats read and written

Errors go to standard error with the file's name, exit status 1; a wrong
command line exits with status 2.
"""
import argparse
import collections
import importlib
import json
import os
import sys
import time
from typing import Any, Dict, List, Optional, Sequence

import numpy as np

from ._read import formats, read

_ext: Any = importlib.import_module("zerith_parser.zerith_parser")  # the extension

# An output file's suffix names the write_structure format: the endings of
# the formats it writes.
_OUT_FORMATS = {s: f.writes for f in formats() if f.writes for s in f.suffixes}


def _symbols() -> List[str]:
    return list(_ext._element_symbols())


def _summary(path: str, result: Any, seconds: float, fmt: str) -> Dict[str, Any]:
    out: Dict[str, Any] = {"file": path, "format": fmt, "read_seconds": round(seconds, 6)}
    if isinstance(result, np.ndarray):  # a bond list from a topology
        out["bonds"] = int(result.shape[0])
        return out
    if hasattr(result, "timestep_ps"):  # a trajectory
        out.update(atoms=int(result.n_atoms), frames=int(result.n_frames),
                   timestep_ps=float(result.timestep_ps), heterogeneous=bool(result.heterogeneous))
        box = np.asarray(result.box_matrix)
        out["cell"] = box.tolist() if box.any() else None
        return out
    if hasattr(result, "x"):  # a spectrum
        out.update(points=int(len(result.x)))
        for key in ("title", "x_units", "y_units"):
            if hasattr(result, key):
                out[key] = getattr(result, key)
        out["warnings"] = list(getattr(result, "warnings", []))
        return out
    symbols = _symbols()
    counts = collections.Counter(int(z) for z in result.elements)
    box = np.asarray(result.box_matrix)
    out.update(
        atoms=int(result.n_atoms),
        frames=int(result.n_frames) + 1,
        heterogeneous=bool(result.heterogeneous),
        bonds=int(result.bonds.shape[0]),
        cell=box.tolist() if box.any() else None,
        elements={(symbols[z] if 0 < z < len(symbols) else f"#{z}"): n for z, n in sorted(counts.items())},
        channels=[name for name, _ in result.scalar_channels],
        warnings=list(result.warnings),
    )
    return out


def _print_summary(s: Dict[str, Any]) -> None:
    print(f"{s['file']}: {s['format']}")
    for key, value in s.items():
        if key in ("file", "format"):
            continue
        if key == "cell" and value is not None:
            value = "; ".join(" ".join(f"{x:g}" for x in row) for row in value)
        elif key == "elements":
            value = " ".join(f"{k}:{v}" for k, v in value.items())
        elif isinstance(value, list):
            value = ", ".join(map(str, value)) if value else "none"
        print(f"  {key.replace('_', ' ')}: {value if value is not None else 'none'}")


def _info(args: argparse.Namespace) -> int:
    status = 0
    summaries = []
    for path in args.files:
        try:
            t0 = time.perf_counter()
            fmt = args.format
            result = read(path, fmt)
            seconds = time.perf_counter() - t0
            name = fmt or _format_of(path)
            summaries.append(_summary(path, result, seconds, name))
        except (OSError, ValueError) as e:
            print(f"{path}: {e}", file=sys.stderr)
            status = 1
            continue
        if not args.json:
            _print_summary(summaries[-1])
    if args.json:
        json.dump(summaries, sys.stdout, indent=2)
        print()
    return status


def _format_of(path: str) -> str:
    from ._read import _by_suffix
    return _by_suffix(path).name


def _frame(result: Any, k: int):
    """Positions, elements, bonds, bond orders and cell of frame k (0 is the first)."""
    if hasattr(result, "timestep_ps"):  # a trajectory: every frame in one list, no elements
        if not 0 <= k < result.n_frames:
            raise ValueError(f"frame {k} out of range: the file has {result.n_frames} frames")
        if result.heterogeneous:
            off = np.asarray(result.frame_atom_offsets)
            pos = np.asarray(result.frame_positions_flat)[3 * off[k]:3 * off[k + 1]].reshape(-1, 3)
        else:
            pos = np.asarray(result.frame_positions)[k].reshape(-1, 3)
        cells = np.asarray(result.frame_cells)
        box = cells[9 * k:9 * k + 9].reshape(3, 3) if cells.size else np.asarray(result.box_matrix)
        return (pos, np.zeros(len(pos), np.uint8), np.zeros((0, 2), np.uint32), None, box)
    if not 0 <= k <= result.n_frames:
        raise ValueError(f"frame {k} out of range: the file has {result.n_frames + 1} frames")
    if k == 0:
        return (result.positions, result.elements, result.bonds, result.bond_orders, result.box_matrix)
    i = k - 1
    if not result.heterogeneous:
        return (np.asarray(result.frame_positions)[i].reshape(-1, 3), result.elements, result.bonds,
                result.bond_orders, result.box_matrix)
    off = np.asarray(result.frame_atom_offsets)
    pos = np.asarray(result.frame_positions_flat)[3 * off[i]:3 * off[i + 1]].reshape(-1, 3)
    fe = np.asarray(result.frame_elements)
    elements = fe[off[i]:off[i + 1]] if fe.size else result.elements
    bo = np.asarray(result.frame_bond_offsets)
    bonds = (np.asarray(result.frame_bonds)[2 * bo[i]:2 * bo[i + 1]].reshape(-1, 2) if bo.size
             else result.bonds)
    cells = np.asarray(result.frame_cells)
    box = cells[9 * i:9 * i + 9].reshape(3, 3) if cells.size else result.box_matrix
    return (pos, elements, bonds, None if bo.size else result.bond_orders, box)


def _convert(args: argparse.Namespace) -> int:
    suffix = os.path.splitext(args.output)[1].lower()
    out_format = _OUT_FORMATS.get(suffix)
    if out_format is None:
        print(f"{args.output}: cannot tell the output format from {suffix or 'a name without suffix'!r}; "
              f"use one of {', '.join(sorted(_OUT_FORMATS))}", file=sys.stderr)
        return 1
    try:
        result = read(args.input, args.format)
        if isinstance(result, np.ndarray) or not hasattr(result, "n_atoms"):
            raise ValueError("holds no atom positions to write")
        pos, elements, bonds, orders, box = _frame(result, args.frame)
        text = _ext.write_structure(out_format, np.ascontiguousarray(pos, np.float32),
                                    np.ascontiguousarray(elements, np.uint8),
                                    np.ascontiguousarray(bonds, np.uint32).reshape(-1, 2),
                                    None if orders is None else np.ascontiguousarray(orders, np.uint8),
                                    np.ascontiguousarray(box, np.float32).reshape(3, 3))
    except (OSError, ValueError) as e:
        print(f"{args.input}: {e}", file=sys.stderr)
        return 1
    try:
        with open(args.output, "w", encoding="utf-8", newline="") as f:
            f.write(text)
    except OSError as e:
        print(f"{args.output}: {e}", file=sys.stderr)
        return 1
    return 0


def _formats(args: argparse.Namespace) -> int:
    rows = formats()
    if args.json:
        json.dump([f._asdict() for f in rows], sys.stdout, indent=2)
        print()
        return 0
    width = max(len(f.name) for f in rows)
    for f in rows:
        writes = f"  (written as {f.writes})" if f.writes else ""
        print(f"{f.name:<{width}}  {f.result:<10}  {' '.join(f.suffixes) or '-'}{writes}")
    return 0


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog="zerith-parser", description="Read molecular files into arrays.")
    sub = p.add_subparsers(dest="command", required=True)
    info = sub.add_parser("info", help="what each file holds")
    info.add_argument("files", nargs="+", metavar="FILE")
    info.add_argument("--format", help="the format, when the name does not tell it")
    info.add_argument("--json", action="store_true", help="print a JSON list")
    info.set_defaults(run=_info)
    conv = sub.add_parser("convert", help="write one frame as XYZ, PDB or MOL")
    conv.add_argument("input", metavar="IN")
    conv.add_argument("output", metavar="OUT")
    conv.add_argument("--frame", type=int, default=0, help="the frame to write (0 is the first)")
    conv.add_argument("--format", help="the input format, when the name does not tell it")
    conv.set_defaults(run=_convert)
    fmts = sub.add_parser("formats", help="the formats read and written")
    fmts.add_argument("--json", action="store_true")
    fmts.set_defaults(run=_formats)
    return p


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parser().parse_args(argv)
    return int(args.run(args))


if __name__ == "__main__":
    sys.exit(main())
