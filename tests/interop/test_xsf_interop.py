"""XSF / AXSF files written by ASE and by Quantum ESPRESSO (Debian's
quantum-espresso-data examples), read by us and by ASE."""
import glob

import numpy as np
import pytest

import zerith_parser as zp
from frame_views import frame_cell, frame_elements, frame_positions
from invariants import check_structure

ase_io = pytest.importorskip("ase.io")
from ase.build import bulk, molecule  # noqa: E402
from ase.calculators.singlepoint import SinglePointCalculator  # noqa: E402

ATOL = 1e-5
QE_AXSF = sorted(glob.glob("/usr/share/doc/quantum-espresso/examples/**/*.axsf", recursive=True))


def compare(text, theirs):
    ours = zp.parse_xsf(text)
    check_structure(ours)
    assert ours.n_frames + 1 == len(theirs)
    for i, atoms in enumerate(theirs):
        np.testing.assert_allclose(frame_positions(ours, i), atoms.positions, atol=ATOL)
        assert frame_elements(ours, i).tolist() == atoms.numbers.tolist()
        if atoms.pbc.any():
            np.testing.assert_allclose(frame_cell(ours, i), atoms.cell[:], atol=ATOL)
        else:
            assert not frame_cell(ours, i).any()
    return ours


def with_forces(atoms, seed):
    atoms.calc = SinglePointCalculator(atoms, forces=np.random.default_rng(seed).normal(size=(len(atoms), 3)))
    return atoms


def rattled(atoms, seed):
    atoms.rattle(0.05, seed=seed)
    return atoms


def crystal_frames(n, vary_cell):
    frames = []
    for k in range(n):
        a = bulk("NaCl", "rocksalt", a=5.64, cubic=True)
        a.rattle(0.05, seed=k)
        if vary_cell:
            a.set_cell(a.cell * (1 + 0.01 * k), scale_atoms=True)
        frames.append(with_forces(a, k))
    return frames


@pytest.mark.parametrize("frames", [
    pytest.param(lambda: crystal_frames(1, False), id="crystal"),
    pytest.param(lambda: [with_forces(molecule("CH3CH2OH"), 0)], id="molecule"),
    pytest.param(lambda: crystal_frames(4, False), id="animation-fixed-cell"),
    pytest.param(lambda: crystal_frames(4, True), id="animation-changing-cell"),
    pytest.param(lambda: [rattled(molecule("H2O"), k) for k in range(3)], id="molecule-animation"),
])
def test_written_by_ase(tmp_path, frames):
    path = tmp_path / "out.axsf"
    ase_io.write(path, frames(), format="xsf")
    compare(path.read_text(), ase_io.read(path, index=":", format="xsf"))


@pytest.mark.skipif(not QE_AXSF, reason="Debian package quantum-espresso-data not installed")
@pytest.mark.parametrize("path", QE_AXSF, ids=lambda p: p.split("/")[-1])
def test_quantum_espresso_axsf(path):
    with open(path) as f:
        text = f.read()
    theirs = ase_io.read(path, index=":", format="xsf")
    assert len(theirs) > 1
    ours = compare(text, theirs)
    assert ours.warnings == []
