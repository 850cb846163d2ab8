"""parse_traj against ASE's own reader on a .traj file ASE writes: a periodic
box of atoms moving over many frames, with momenta as a dynamics run keeps."""
import os
import warnings

import numpy as np

import zerith_parser as zp

from common import Case, write_temp


def make(n_atoms, n_frames):
    def build():
        from ase import Atoms
        from ase.io.trajectory import Trajectory
        rng = np.random.default_rng(5)
        side = (n_atoms / 0.05) ** (1 / 3)
        atoms = Atoms(numbers=rng.choice([1, 6, 7, 8], n_atoms), positions=rng.uniform(0, side, (n_atoms, 3)),
                      cell=[side] * 3, pbc=True)
        path = write_temp(b"", ".traj")
        os.remove(path)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with Trajectory(path, "w") as t:
                for _ in range(n_frames):
                    atoms.positions += rng.normal(scale=0.01, size=(n_atoms, 3))
                    atoms.set_momenta(rng.normal(size=(n_atoms, 3)))
                    t.write(atoms)
        with open(path, "rb") as f:
            return f.read(), path
    return build


def ours(data):
    return zp.parse_traj(data[0])


def peer(data):
    from ase.io import read
    frames = read(data[1], ":")
    return np.stack([a.positions for a in frames]), frames[0].numbers


def check(s, p):
    positions, numbers = p
    np.testing.assert_array_equal(s.elements, numbers)
    np.testing.assert_array_equal(s.positions, positions[0].astype(np.float32))
    np.testing.assert_array_equal(s.frame_positions.reshape(positions[1:].shape), positions[1:].astype(np.float32))


def cases(scale):
    n_frames = max(2, int(1000 * scale))
    return [Case("parse_traj", f"{n_frames:,} frames x 1,000 atoms", make(1000, n_frames), ours, peer,
                 "ASE io.read(':')", check, input_bytes=lambda d: len(d[0]))]
