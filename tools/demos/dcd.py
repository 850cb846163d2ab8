"""DCD trajectories: a tiny CHARMM-style file built in code, both byte orders."""
import struct

import numpy as np

import zerith_parser as zp

from demos._show import show_trajectory


def _record(payload, e):
    return struct.pack(e + "I", len(payload)) + payload + struct.pack(e + "I", len(payload))


def build(endian):
    """Three frames of a water molecule in a box that grows in the last frame;
    the cell record stores angle cosines, as NAMD does."""
    e = endian
    header = bytearray(b"CORD" + struct.pack(e + "20i", 3, 0, 10, *([0] * 16), 24))
    struct.pack_into(e + "f", header, 40, 2.0 / 48.88821)  # a 2 fs step in AKMA time units
    struct.pack_into(e + "i", header, 44, 1)  # frames carry a unit cell
    out = [_record(bytes(header), e), _record(struct.pack(e + "i", 1) + b"demo water".ljust(80), e),
           _record(struct.pack(e + "i", 3), e)]
    water = np.array([[0.0, 0.0, 0.0], [0.96, 0.0, 0.0], [-0.24, 0.93, 0.0]], np.float32)
    for f in range(3):
        a = 20.0 if f < 2 else 20.5
        out.append(_record(struct.pack(e + "6d", a, 0.0, a, 0.0, 0.0, a), e))  # A, cos g, B, cos b, cos a, C
        xyz = water + np.float32(0.1 * f)
        for axis in range(3):
            out.append(_record(xyz[:, axis].astype(np.dtype(np.float32).newbyteorder(e)).tobytes(), e))
    return b"".join(out)


def run():
    little, big = build("<"), build(">")
    t = zp.parse_dcd(little)
    show_trajectory(f"parse_dcd: {len(little)}-byte little-endian file", t)
    print(f"   cell varies: {t.varies_cell}; frame cells a-lengths {[float(f.box_matrix[0, 0]) for f in t]}")
    print(f"   frame 2, atom 1: {t.frame(2).positions[1].tolist()}")
    tb = zp.parse_dcd(big)
    print(f"   big-endian copy reads the same: {np.array_equal(tb.all_positions(), t.all_positions())}")
    try:
        zp.parse_dcd(little[:150])
    except ValueError as err:
        print(f"   a file cut inside its title record: ValueError({str(err)!r})")
