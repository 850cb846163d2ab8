"""Magres files written by ASE, read by us and by ASE."""
import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

ase_io = pytest.importorskip("ase.io")
from ase.build import bulk, molecule  # noqa: E402


@pytest.mark.parametrize("atoms", [
    pytest.param(lambda: bulk("Si", "diamond", a=5.43) * (2, 2, 2), id="silicon"),
    pytest.param(lambda: bulk("NaCl", "rocksalt", a=5.64, cubic=True), id="rocksalt"),
    pytest.param(lambda: _boxed(molecule("CH3CH2OH")), id="ethanol-in-a-box"),
])
def test_written_by_ase(tmp_path, atoms):
    a = atoms()
    a.rattle(0.02, seed=2)
    path = tmp_path / "out.magres"
    ase_io.write(path, a, format="magres")
    ours = zp.parse_magres(path.read_text())
    check_structure(ours)
    theirs = ase_io.read(path, format="magres")
    np.testing.assert_allclose(ours.positions, theirs.positions, atol=1e-5)
    np.testing.assert_allclose(ours.box_matrix, theirs.cell[:], atol=1e-5)
    assert ours.elements.tolist() == theirs.numbers.tolist()


def _boxed(m):
    m.set_cell([12, 12, 12])
    m.pbc = True
    m.center()
    return m
