"""parse_dcd against MDAnalysis's DCD reader, all frames into one array."""
import atexit
import os
import shutil
import struct
import tempfile

import numpy as np

import zerith_parser as zp

from common import Case, check_same_frames, mda_timeseries, chemfiles_peer

_TMP = tempfile.mkdtemp(prefix="bench_dcd_")
atexit.register(shutil.rmtree, _TMP, True)


def _record(payload, e):
    return struct.pack(e + "I", len(payload)) + payload + struct.pack(e + "I", len(payload))


def make(n_atoms, n_frames, endian, with_cells):
    """A CHARMM-style DCD file (cosine angles when cells are on), written to
    disk for the peer; returns (bytes, path)."""
    def build():
        rng = np.random.default_rng(5)
        e = endian
        header = bytearray(b"CORD" + struct.pack(e + "20i", n_frames, 0, 10, *([0] * 16), 24))
        struct.pack_into(e + "f", header, 40, 2.0 / 48.88821)  # 2 fs in AKMA units
        struct.pack_into(e + "i", header, 44, 1 if with_cells else 0)
        parts = [_record(bytes(header), e), _record(struct.pack(e + "i", 1) + b"bench".ljust(80), e),
                 _record(struct.pack(e + "i", n_atoms), e)]
        base = rng.uniform(0, 80, size=(3, n_atoms)).astype(np.float32)
        ft = np.dtype(np.float32).newbyteorder(e)
        for f in range(n_frames):
            if with_cells:  # a breathing box, as in a constant-pressure run
                s = 80.0 + 0.01 * f
                parts.append(_record(struct.pack(e + "6d", s, 0.0, s, 0.0, 0.0, s), e))
            xyz = base + np.float32(0.001 * f)
            for axis in range(3):
                parts.append(_record(xyz[axis].astype(ft).tobytes(), e))
        data = b"".join(parts)
        path = os.path.join(_TMP, f"{endian == '<' and 'le' or 'be'}_{n_atoms}_{n_frames}.dcd")
        with open(path, "wb") as f:
            f.write(data)
        return data, path
    return build


def ours(data):
    return zp.parse_dcd(data[0])


def peer(data):
    from MDAnalysis.coordinates.DCD import DCDReader
    return mda_timeseries(DCDReader, data[1])



def out_bytes(t):
    return t.frame_positions.nbytes + t.frame_positions_flat.nbytes + t.frame_cells.nbytes


def cases(scale):
    n_atoms, n_frames = 25_000, max(1, int(400 * scale))
    size = f"{n_atoms:,} atoms x {n_frames} frames"
    kw = dict(peer=peer, peer_name="MDAnalysis DCDReader.timeseries", check=check_same_frames,
              input_bytes=lambda d: len(d[0]), output_bytes=out_bytes,
              second=chemfiles_peer("DCD", lambda d: d[1], from_file=True), second_name="chemfiles")
    return [
        Case("parse_dcd", f"LE, cells vary, {size}", make(n_atoms, n_frames, "<", True), ours, **kw),
        Case("parse_dcd", f"BE, no cells, {size}", make(n_atoms, n_frames, ">", False), ours, **kw),
    ]
