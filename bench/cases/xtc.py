"""parse_xtc against MDAnalysis (and MDTraj when installed) on an MD-like trajectory.

The input is written once per run by MDAnalysis's own XTC writer into a temporary
file: chains of bonded atoms plus a box of water molecules, moving a little from
frame to frame, as a production trajectory does. Our reader gets the file's
bytes; the peers read the same file (from the page cache). A second case times
the bare xdrfile decoder behind MDAnalysis (one C call per frame) to compare the
decompression itself.
"""
import atexit
import importlib.util
import os
import shutil
import tempfile
import warnings

import numpy as np

import zerith_parser as zp

from common import Case, chemfiles_peer

N_FRAMES = 100


def md_like_frames(n_atoms, n_frames, seed=7):
    """Yields (positions in A, box edge in A) for a polymer + water system."""
    rng = np.random.default_rng(seed)
    n_water = (3 * n_atoms // 4) // 3
    n_chain = n_atoms - 3 * n_water
    edge = (n_atoms / 0.1) ** (1 / 3)  # liquid density, 0.1 atoms per cubic angstrom
    # Chains: random walks of 1.5 A steps, 200 atoms each, started anywhere.
    steps = rng.normal(size=(n_chain, 3))
    steps *= 1.5 / np.linalg.norm(steps, axis=1, keepdims=True)
    steps[::200] = rng.uniform(0, edge, size=(len(steps[::200]), 3))
    chain = np.concatenate([np.cumsum(steps[i:i + 200], axis=0) for i in range(0, n_chain, 200)])
    # Waters: an oxygen and two hydrogens at 0.9572 A and 104.5 degrees.
    oxy = rng.uniform(0, edge, size=(n_water, 3))
    u = rng.normal(size=(n_water, 3))
    v = rng.normal(size=(n_water, 3))
    ang = np.deg2rad(104.52)
    for _ in range(n_frames):
        u /= np.linalg.norm(u, axis=1, keepdims=True)
        v -= (v * u).sum(axis=1, keepdims=True) * u
        v /= np.linalg.norm(v, axis=1, keepdims=True)
        h1 = oxy + 0.9572 * u
        h2 = oxy + 0.9572 * (np.cos(ang) * u + np.sin(ang) * v)
        water = np.stack([oxy, h1, h2], axis=1).reshape(-1, 3)
        yield np.concatenate([chain, water]).astype(np.float32), edge
        chain = chain + rng.normal(scale=0.15, size=chain.shape)
        oxy = oxy + rng.normal(scale=0.3, size=oxy.shape)
        u = u + rng.normal(scale=0.2, size=u.shape)
        v = v + rng.normal(scale=0.2, size=v.shape)


def write_xtc(path, n_atoms, n_frames):
    import MDAnalysis as mda
    warnings.filterwarnings("ignore", module="MDAnalysis")
    u = mda.Universe.empty(n_atoms, trajectory=True)
    with mda.Writer(path, n_atoms) as w:
        for f, (pos, edge) in enumerate(md_like_frames(n_atoms, n_frames)):
            u.atoms.positions = pos
            u.dimensions = [edge, edge, edge, 90, 90, 90]
            u.trajectory.ts.time = 2.0 * f
            w.write(u.atoms)


def make(n_atoms):
    def build():
        tmp = tempfile.mkdtemp(prefix="zerith_bench_xtc_")
        atexit.register(shutil.rmtree, tmp, True)
        path = os.path.join(tmp, "md.xtc")
        write_xtc(path, n_atoms, N_FRAMES)
        with open(path, "rb") as f:
            return path, f.read()
    return build


def ours(data):
    return zp.parse_xtc(data[1])


def mdanalysis(data):
    from MDAnalysis.coordinates.XTC import XTCReader
    warnings.filterwarnings("ignore", module="MDAnalysis")
    r = XTCReader(data[0], refresh_offsets=True)
    out = r.timeseries(order="fac")
    r.close()
    return out


def mdtraj(data):
    import mdtraj as md
    with md.formats.XTCTrajectoryFile(data[0]) as f:
        xyz, _, _, _ = f.read()
    return xyz * np.float32(10)


def xdrfile_frames(data):
    from MDAnalysis.lib.formats.libmdaxdr import XTCFile
    with XTCFile(data[0]) as f:
        return [fr.x for fr in f]


def check_angstrom(t, ref):
    ours_pos = t.frame_positions.reshape(ref.shape)
    if not np.array_equal(ours_pos, ref):
        raise AssertionError(f"positions differ, max {np.abs(ours_pos - ref).max()}")


def check_nm(t, frames):
    ref = np.stack(frames) * np.float32(10)
    check_angstrom(t, ref.reshape(len(frames), -1, 3))


def cases(scale):
    n = int(100_000 * scale)
    size = lambda d: len(d[1])  # noqa: E731
    out_bytes = lambda t: t.frame_positions.nbytes  # noqa: E731
    label = f"{N_FRAMES} frames x {n:,} atoms"
    build = make(n)
    cache = {}

    def shared():  # the file is written once for all cases
        if "data" not in cache:
            cache["data"] = build()
        return cache["data"]

    found = [Case("parse_xtc", label, shared, ours, mdanalysis, "MDAnalysis timeseries", check_angstrom,
                  input_bytes=size, output_bytes=out_bytes, repeat=3,
                  second=chemfiles_peer("XTC", lambda d: d[0], from_file=True), second_name="chemfiles"),
             Case("parse_xtc", label + " (decoder)", shared, ours, xdrfile_frames, "xdrfile (libmdaxdr)",
                  check_nm, input_bytes=size, output_bytes=out_bytes, repeat=3)]
    # (found by name: importing it here would hide the reader function of that name)
    if importlib.util.find_spec("mdtraj") is not None:
        found.append(Case("parse_xtc", label + " (mdtraj)", shared, ours, mdtraj, "MDTraj", check_angstrom,
                          input_bytes=size, output_bytes=out_bytes, repeat=3))
    return found
