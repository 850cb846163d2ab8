"""ASE trajectory: a ulm container built in code (little- and big-endian),
and, when ASE is installed, a file ASE writes with a changing atom set."""
import pathlib
import sys
import tempfile

import numpy as np

import zerith_parser as zp

from demos._show import show

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))
from fixtures import traj as fx  # noqa: E402


def run():
    little, big = fx.water("<"), fx.water(">")
    s = zp.parse_traj(little)
    show(f"parse_traj: {len(little)}-byte container, two frames of water", s)
    print(f"   big-endian copy reads the same: {np.array_equal(zp.parse_traj(big).all_positions(), s.all_positions())}")
    try:
        from ase.build import molecule
        from ase.io import write
    except ImportError:
        return
    with tempfile.TemporaryDirectory() as d:
        path = pathlib.Path(d) / "mixed.traj"
        write(str(path), [molecule("H2O"), molecule("CH4"), molecule("C6H6")])
        s = zp.parse_traj(path.read_bytes())
    show("parse_traj: water, methane, benzene written by ASE", s)
    print(f"   atoms per frame {[len(f.positions) for f in s]}, bonds per frame {[len(f.bonds) for f in s]}")
