"""parse_lammpstrj against MDAnalysis's DumpReader and chemfiles, on a custom
dump of a water box as LAMMPS writes it with several processors: atoms in
processor order (not sorted by id), unwrapped coordinates, a breathing box."""
import atexit
import os
import shutil
import tempfile
import warnings

import numpy as np

import zerith_parser as zp

from common import Case

_TMP = tempfile.mkdtemp(prefix="bench_lammpstrj_")
atexit.register(shutil.rmtree, _TMP, True)


def make(n_atoms, n_frames):
    built = {}

    def build():
        if built:  # the two cases share one input
            return built["input"]
        rng = np.random.default_rng(5)
        box = (n_atoms / 3 / 0.0334) ** (1 / 3)
        base = rng.uniform(0, box, size=(n_atoms, 3))
        typ = np.where(np.arange(n_atoms) % 3 == 0, 2, 1)
        # four processors' slabs, each listing its atoms in id order
        order = np.argsort(np.floor(base[:, 0] / box * 4), kind="stable")
        ids = order + 1
        chunks = []
        for f in range(n_frames):
            b = box * (1 + 1e-4 * f)
            head = (f"ITEM: TIMESTEP\n{100 * f}\nITEM: NUMBER OF ATOMS\n{n_atoms}\n"
                    f"ITEM: BOX BOUNDS pp pp pp\n0 {b:.6f}\n0 {b:.6f}\n0 {b:.6f}\n"
                    "ITEM: ATOMS id type xu yu zu\n")
            xyz = base[order] + 0.01 * f
            lines = "".join(f"{i} {t} {x:.5f} {y:.5f} {z:.5f}\n"
                            for i, t, (x, y, z) in zip(ids.tolist(), typ[order].tolist(), xyz.tolist()))
            chunks.append(head + lines)
        text = "".join(chunks)
        path = os.path.join(_TMP, f"dump_{n_atoms}_{n_frames}.lammpstrj")
        with open(path, "w") as fh:
            fh.write(text)
        built["input"] = (text, path)
        return text, path
    return build


def ours(data):
    return zp.parse_lammpstrj(data[0])


def mdanalysis(data):
    from MDAnalysis.coordinates.LAMMPS import DumpReader
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reader = DumpReader(data[1])
        try:
            return reader.timeseries(order="fac")
        finally:
            reader.close()


def chemfiles(data):
    import chemfiles as cf
    out = []
    with cf.Trajectory(data[1], "r", "LAMMPS") as traj:
        for _ in range(traj.nsteps):
            frame = traj.read()
            out.append(np.array(frame.positions, dtype=np.float32))
    return np.stack(out)


def check_sorted(t, ref):
    # Both peers sort by id; MDAnalysis measures from the box corner (0 here).
    pos = (t.frame_positions_flat if t.heterogeneous else t.frame_positions).reshape(ref.shape)
    np.testing.assert_allclose(pos, ref, atol=1e-4)


def cases(scale):
    n_atoms, n_frames = 100_002, max(1, int(100 * scale))
    size = f"{n_atoms:,} atoms x {n_frames} frames, custom"
    make_input = make(n_atoms, n_frames)
    kw = dict(check=check_sorted, input_bytes=lambda d: len(d[0]), repeat=3)
    return [
        Case("parse_lammpstrj", size, make_input, ours, mdanalysis, "MDAnalysis DumpReader.timeseries", **kw),
        Case("parse_lammpstrj", size, make_input, ours, chemfiles, "chemfiles Trajectory (LAMMPS)", **kw),
    ]
