"""parse_netcdf against MDAnalysis's AMBER NetCDF reader, all frames into one array."""
import atexit
import os
import shutil
import struct
import tempfile

import numpy as np

import zerith_parser as zp

from common import Case, check_same_frames, mda_timeseries, chemfiles_peer

_TMP = tempfile.mkdtemp(prefix="bench_netcdf_")
atexit.register(shutil.rmtree, _TMP, True)


def _name(s):
    b = s.encode()
    return struct.pack(">I", len(b)) + b + b"\0" * (-len(b) % 4)


def _text_att(name, value):
    b = value.encode()
    return _name(name) + struct.pack(">II", 2, len(b)) + b + b"\0" * (-len(b) % 4)


def make(n_atoms, n_frames):
    """A CDF-2 AMBER trajectory with time, coordinates, cell lengths and
    angles per frame (the variable order of AMBER's writers), packed with
    numpy; returns (bytes, path)."""
    def build():
        rng = np.random.default_rng(9)
        dims = [("frame", 0), ("spatial", 3), ("atom", n_atoms), ("cell_spatial", 3), ("cell_angular", 3)]
        # name, dim ids, nc_type, vsize, units
        variables = [("time", [0], 5, 4, "picosecond"), ("coordinates", [0, 2, 1], 5, 12 * n_atoms, "angstrom"),
                     ("cell_lengths", [0, 3], 6, 24, "angstrom"), ("cell_angles", [0, 4], 6, 24, "degree")]
        gatts = [("Conventions", "AMBER"), ("ConventionVersion", "1.0"), ("program", "bench"),
                 ("programVersion", "1")]

        def header(begins):
            h = b"CDF\x02" + struct.pack(">I", n_frames) + struct.pack(">II", 10, len(dims))
            h += b"".join(_name(n) + struct.pack(">I", ln) for n, ln in dims)
            h += struct.pack(">II", 12, len(gatts)) + b"".join(_text_att(n, v) for n, v in gatts)
            h += struct.pack(">II", 11, len(variables))
            for (name, ids, t, vsize, units), begin in zip(variables, begins):
                h += _name(name) + struct.pack(">I", len(ids)) + b"".join(struct.pack(">I", i) for i in ids)
                h += struct.pack(">II", 12, 1) + _text_att("units", units)
                h += struct.pack(">IIQ", t, vsize, begin)
            return h

        start = len(header([0] * 4))
        offsets = np.cumsum([0] + [v[3] for v in variables])
        recsize = int(offsets[-1])
        hdr = header([start + int(o) for o in offsets[:4]])
        rec = np.zeros((n_frames, recsize), np.uint8)
        base = rng.uniform(0, 80, size=(n_atoms, 3)).astype(np.float32)
        for f in range(n_frames):
            row = rec[f]
            row[0:4] = np.frombuffer(struct.pack(">f", 0.002 * f), np.uint8)
            row[4:4 + 12 * n_atoms] = np.frombuffer((base + np.float32(0.001 * f)).astype(">f4").tobytes(), np.uint8)
            s = 80.0 + 0.01 * f
            row[offsets[2]:offsets[3]] = np.frombuffer(struct.pack(">3d", s, s, s), np.uint8)
            row[offsets[3]:offsets[4]] = np.frombuffer(struct.pack(">3d", 109.47, 109.47, 109.47), np.uint8)
        data = hdr + rec.tobytes()
        path = os.path.join(_TMP, f"{n_atoms}_{n_frames}.ncdf")
        with open(path, "wb") as f:
            f.write(data)
        return data, path
    return build


def ours(data):
    return zp.parse_netcdf(data[0])


def peer(data):
    from MDAnalysis.coordinates.TRJ import NCDFReader
    return mda_timeseries(NCDFReader, data[1])



def cases(scale):
    n_atoms, n_frames = 25_000, max(1, int(400 * scale))
    return [Case("parse_netcdf", f"CDF-2, cells vary, {n_atoms:,} atoms x {n_frames} frames", make(n_atoms, n_frames),
                 ours, peer, "MDAnalysis NCDFReader.timeseries", check_same_frames, input_bytes=lambda d: len(d[0]),
                 output_bytes=lambda t: t.frame_positions.nbytes + t.frame_positions_flat.nbytes,
                 second=chemfiles_peer("Amber NetCDF", lambda d: d[1], from_file=True), second_name="chemfiles")]
