"""XYZ and extended XYZ written by ASE and shipped with MDAnalysisTests, read by us and by the peer."""
import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

ase_io = pytest.importorskip("ase.io")
from ase import Atoms  # noqa: E402
from ase.build import bulk, molecule  # noqa: E402
from ase.calculators.singlepoint import SinglePointCalculator  # noqa: E402
from frame_views import frame_cell, frame_elements, frame_positions  # noqa: E402

# Decimal text read straight to float32 (ours) and through float64 (the peers)
# can differ by one rounding step; coordinates are written with 8 decimals.
ATOL = 1e-5


def crystal_frames(n_frames, rng):
    """NaCl frames with rattled atoms, a strained cell, charges, a real and an integer array, forces."""
    frames = []
    for k in range(n_frames):
        a = bulk("NaCl", "rocksalt", a=5.64) * (2, 2, 1)
        a.rattle(0.05, seed=k)
        a.set_cell(a.cell * (1 + 0.01 * k), scale_atoms=True)
        a.set_initial_charges(rng.uniform(-1, 1, len(a)))
        a.new_array("spin", rng.normal(size=len(a)))
        a.new_array("site", np.arange(len(a)) + 10 * k)
        a.calc = SinglePointCalculator(a, energy=-1.0 * k, forces=rng.normal(size=(len(a), 3)))
        frames.append(a)
    return frames


def read_both(path):
    ours = zp.parse_xyz(path.read_text())
    check_structure(ours)
    return ours, ase_io.read(path, index=":")


def test_ase_extxyz_frames_cell_and_scalar_channels(tmp_path):
    path = tmp_path / "nacl.extxyz"
    ase_io.write(path, crystal_frames(4, np.random.default_rng(1)), format="extxyz")
    ours, theirs = read_both(path)
    assert ours.n_frames + 1 == len(theirs) == 4
    assert ours.heterogeneous  # the cell is strained frame by frame
    assert ours.frame_elements.size == 0 and ours.frame_bonds.size == 0
    names = [n for n, _ in ours.scalar_channels]
    assert names == ["initial_charges", "spin", "site"]  # forces are read but give no channel
    assert ours.warnings == []
    ch = dict(ours.scalar_channels)
    for i, at in enumerate(theirs):
        np.testing.assert_allclose(frame_positions(ours, i), at.positions, atol=ATOL)
        assert frame_elements(ours, i).tolist() == at.numbers.tolist()
        np.testing.assert_allclose(frame_cell(ours, i), at.cell.array, atol=ATOL)
        np.testing.assert_allclose(ch["initial_charges"][i], at.get_initial_charges(), atol=1e-7)
        np.testing.assert_allclose(ch["spin"][i], at.arrays["spin"], atol=1e-7)
        assert ch["site"][i].tolist() == at.arrays["site"].tolist()


def test_ase_extxyz_varying_atoms_keeps_frame0_channel(tmp_path):
    frames = [molecule("H2O"), molecule("CH3CH2OH"), molecule("C6H6")]
    for k, a in enumerate(frames):
        a.center(vacuum=4.0)
        a.set_initial_charges(np.linspace(-1, 1, len(a)) + k)
    path = tmp_path / "mols.extxyz"
    ase_io.write(path, frames, format="extxyz")
    ours, theirs = read_both(path)
    assert ours.heterogeneous and ours.n_frames == 2
    assert ours.max_atoms == max(len(a) for a in theirs)
    assert ours.frame_atom_offsets.tolist() == [0, len(theirs[1]), len(theirs[1]) + len(theirs[2])]
    for i, at in enumerate(theirs):
        np.testing.assert_allclose(frame_positions(ours, i), at.positions, atol=ATOL)
        assert frame_elements(ours, i).tolist() == at.numbers.tolist()
        np.testing.assert_allclose(frame_cell(ours, i), at.cell.array, atol=ATOL)
    # Per-frame bonds: benzene's 12 C-C and C-H bonds are found in its own frame.
    bo = ours.frame_bond_offsets
    assert bo[2] - bo[1] == 12
    assert [n for n, _ in ours.scalar_channels] == ["initial_charges"]
    (values,) = ours.scalar_channels[0][1]
    np.testing.assert_allclose(values, theirs[0].get_initial_charges(), atol=1e-7)
    assert ours.warnings == ["extXYZ per-atom properties not captured for every frame: initial_charges; "
                             "only frame-0 values were kept"]


def test_ase_plain_xyz(tmp_path):
    frames = [molecule("CH3CH2OH"), molecule("CH3CH2OH")]
    frames[1].rattle(0.1, seed=3)
    frames.append(Atoms("ClNaFeAu", positions=np.arange(12.0).reshape(4, 3)))
    path = tmp_path / "plain.xyz"
    ase_io.write(path, frames, format="xyz")
    ours = zp.parse_xyz(path.read_text())
    check_structure(ours)
    theirs = ase_io.read(path, index=":", format="xyz")
    assert ours.n_frames + 1 == len(theirs) == 3
    assert not ours.box_matrix.any() and ours.scalar_channels == []
    for i, at in enumerate(theirs):
        np.testing.assert_allclose(frame_positions(ours, i), at.positions, atol=ATOL)
        assert frame_elements(ours, i).tolist() == at.numbers.tolist()


@pytest.fixture(scope="module")
def mda():
    return pytest.importorskip("MDAnalysis")


@pytest.mark.parametrize("name", ["XYZ", "XYZ_five", "XYZ_mini", "COORDINATES_XYZ"])
def test_mdanalysis_files(mda, name):
    datafiles = pytest.importorskip("MDAnalysisTests.datafiles")
    path = getattr(datafiles, name)
    with open(path) as f:
        ours = zp.parse_xyz(f.read())
    check_structure(ours)
    u = mda.Universe(path)
    assert ours.n_atoms == len(u.atoms) and ours.n_frames + 1 == len(u.trajectory)
    # Element numbers from the names the peer read, through another peer's
    # symbol table; A (no element) is unknown to us: 0; D (deuterium) is hydrogen.
    from ase.data import atomic_numbers
    symbols = [n.capitalize() for n in u.atoms.names]
    unknown = {"A"}
    assert set(symbols) <= {"B", "C", "Ca", "H", "N", "O", "S", "D"} | unknown
    assert ours.elements.tolist() == [0 if sym in unknown else 1 if sym == "D" else atomic_numbers[sym]
                                      for sym in symbols]
    for i, ts in enumerate(u.trajectory):
        np.testing.assert_allclose(frame_positions(ours, i), ts.positions, atol=ATOL)
