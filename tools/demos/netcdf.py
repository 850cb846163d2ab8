"""AMBER NetCDF trajectories: a tiny classic-format file built in code."""
import struct

import numpy as np

import zerith_parser as zp

from demos._show import show_trajectory


def _name(s):
    b = s.encode()
    return struct.pack(">I", len(b)) + b + b"\0" * (-len(b) % 4)


def build(version, streaming=False):
    """Two frames of 2 atoms: time, coordinates and a truncated-octahedron cell."""
    dims = [("frame", 0), ("spatial", 3), ("atom", 2), ("cell_spatial", 3), ("cell_angular", 3)]
    variables = [("time", [0], 5, 4), ("coordinates", [0, 2, 1], 5, 24), ("cell_lengths", [0, 3], 6, 24),
                 ("cell_angles", [0, 4], 6, 24)]
    conventions = _name("Conventions") + struct.pack(">II", 2, 5) + b"AMBER\0\0\0"

    def header(begins):
        h = b"CDF" + bytes([version]) + struct.pack(">I", 0xFFFFFFFF if streaming else 2)
        h += struct.pack(">II", 10, len(dims)) + b"".join(_name(n) + struct.pack(">I", ln) for n, ln in dims)
        h += struct.pack(">II", 12, 1) + conventions + struct.pack(">II", 11, len(variables))
        for (name, ids, t, vsize), begin in zip(variables, begins):
            h += _name(name) + struct.pack(">I", len(ids)) + b"".join(struct.pack(">I", i) for i in ids)
            h += struct.pack(">IIII", 0, 0, t, vsize) + struct.pack(">Q" if version == 2 else ">I", begin)
        return h

    start = len(header([0] * 4))
    hdr = header([start, start + 4, start + 28, start + 52])
    records = b""
    for f in range(2):
        xyz = np.array([[0.0, 0.0, 0.0], [1.1 + 0.1 * f, 0.0, 0.0]], ">f4")
        records += struct.pack(">f", 10.0 + 2.0 * f) + xyz.tobytes()
        records += struct.pack(">3d", 30.0, 30.0, 30.0) + struct.pack(">3d", *[109.4712206] * 3)
    return hdr + records


def run():
    for version in (1, 2):
        data = build(version)
        t = zp.parse_netcdf(data)
        show_trajectory(f"parse_netcdf: CDF-{version}, {len(data)} bytes", t)
    print("   cell rows:", "; ".join(" ".join(f"{v:.3f}" for v in row) for row in t.box_matrix))
    print(f"   bond length in frame 1: {np.linalg.norm(np.diff(t.frame(1).positions, axis=0)):.2f} A")
    t = zp.parse_netcdf(build(2, streaming=True))
    print(f"   record count left unwritten (streaming): {len(t)} frames counted from the file length")
    try:
        zp.parse_netcdf(build(2)[:-60])
    except ValueError as err:
        print(f"   a file cut inside the last frame: ValueError({str(err)!r})")
