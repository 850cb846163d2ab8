"""parse_traj against ASE on .traj files ASE writes here: molecular dynamics
frames with momenta, charges, constraints and calculator results, cells that
change, atom sets that change, non-periodic systems, files appended to (their
offset table outgrows its first block) and single frames from ase.io.write.

ASE keeps float64; our float32 values are compared with ASE's rounded to
float32.
"""
import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

ase = pytest.importorskip("ase")
from ase import Atoms  # noqa: E402
from ase.build import bulk, molecule  # noqa: E402
from ase.calculators.singlepoint import SinglePointCalculator  # noqa: E402
from ase.constraints import FixAtoms, FixBondLength  # noqa: E402
from ase.io import read, write  # noqa: E402
from ase.io.trajectory import Trajectory  # noqa: E402


def f32(a):
    return np.asarray(a, dtype=np.float64).astype(np.float32)


def cell_of(atoms):
    c = atoms.cell.array
    return f32(c) if np.abs(c).max(initial=0) > 1e-10 else np.zeros((3, 3), np.float32)


def assert_as_ase_reads(path):
    with open(path, "rb") as f:
        s = zp.parse_traj(f.read())
    frames = read(path, ":")
    check_structure(s)
    first = frames[0]
    assert s.n_atoms == len(first) and s.n_frames == len(frames) - 1
    assert s.elements.tolist() == first.numbers.tolist()
    np.testing.assert_array_equal(s.positions, f32(first.positions))
    np.testing.assert_array_equal(s.box_matrix, cell_of(first))
    if not s.heterogeneous:
        for k, atoms in enumerate(frames[1:]):
            np.testing.assert_array_equal(s.frame_positions[k].reshape(-1, 3), f32(atoms.positions))
            assert atoms.numbers.tolist() == first.numbers.tolist()
            np.testing.assert_array_equal(cell_of(atoms), cell_of(first))
        return s
    off = s.frame_atom_offsets
    for k, atoms in enumerate(frames[1:]):
        a, b = off[k], off[k + 1]
        np.testing.assert_array_equal(s.frame_positions_flat[3 * a:3 * b].reshape(-1, 3), f32(atoms.positions))
        numbers = s.frame_elements[a:b] if s.frame_elements.size else s.elements
        assert numbers.tolist() == atoms.numbers.tolist()
        cell = s.frame_cells.reshape(-1, 3, 3)[k] if s.frame_cells.size else s.box_matrix
        np.testing.assert_array_equal(cell, cell_of(atoms))
    return s


def water_box(seed=0):
    rng = np.random.default_rng(seed)
    a = Atoms()
    for k in range(8):
        w = molecule("H2O")
        w.translate(rng.uniform(0, 9, 3))
        a += w
    a.cell = [9.0, 9.5, 10.0]
    a.pbc = True
    return a


def test_dynamics_with_momenta_charges_constraints_and_results(tmp_path):
    path = str(tmp_path / "md.traj")
    atoms = water_box()
    atoms.set_initial_charges(np.tile([-0.834, 0.417, 0.417], 8))
    atoms.set_constraint([FixAtoms(indices=[0, 1, 2]), FixBondLength(3, 4)])
    rng = np.random.default_rng(1)
    with Trajectory(path, "w") as t:
        for step in range(5):
            atoms.set_momenta(rng.normal(size=(len(atoms), 3)))
            atoms.positions += rng.normal(scale=0.01, size=(len(atoms), 3))
            atoms.calc = SinglePointCalculator(atoms, energy=-10.0 - step, forces=rng.normal(size=(len(atoms), 3)))
            t.write(atoms)
    s = assert_as_ase_reads(path)
    assert not s.heterogeneous and s.n_frames == 4


def test_cell_changing_every_frame(tmp_path):
    path = str(tmp_path / "npt.traj")
    atoms = bulk("Cu", "fcc", a=3.6, cubic=True).repeat(2)
    frames = []
    for k in range(4):
        b = atoms.copy()
        b.set_cell(atoms.cell * (1 + 0.01 * k), scale_atoms=True)
        frames.append(b)
    write(path, frames)
    s = assert_as_ase_reads(path)
    assert s.heterogeneous and s.frame_cells.size == 27 and s.frame_elements.size == 0


def test_changing_atoms_and_periodicity(tmp_path):
    path = str(tmp_path / "mixed.traj")
    frames = [molecule("H2O"), molecule("CH4"), molecule("CH4"), water_box(2), molecule("C6H6")]
    frames[2].positions += 0.5
    write(path, frames)
    s = assert_as_ase_reads(path)
    assert s.heterogeneous and s.max_atoms == 24
    # Each frame's bonds are its own: methane's four C-H, benzene's twelve.
    counts = np.diff(s.frame_bond_offsets).tolist()
    assert counts[0] == counts[1] == 4 and counts[3] == 12


def test_non_periodic_molecule_single_frame(tmp_path):
    path = str(tmp_path / "one.traj")
    write(path, molecule("CH3CH2OH"))
    s = assert_as_ase_reads(path)
    assert not s.box_matrix.any()


def test_appended_file_with_a_relocated_offset_table(tmp_path):
    # ASE's offset table holds 42 items at first; a longer file moves it to
    # the end and lists every item again.
    path = str(tmp_path / "long.traj")
    atoms = molecule("CH3CH2OH")
    rng = np.random.default_rng(3)
    with Trajectory(path, "w") as t:
        for _ in range(30):
            atoms.positions += rng.normal(scale=0.02, size=(len(atoms), 3))
            t.write(atoms)
    with Trajectory(path, "a") as t:
        for _ in range(30):
            atoms.positions += rng.normal(scale=0.02, size=(len(atoms), 3))
            t.write(atoms)
    s = assert_as_ase_reads(path)
    assert s.n_frames == 59
