"""CML files of Debian's chemical-structures-data and CML written by Open Babel
(2-D, 3-D, crystal), read by us and by Open Babel."""
import pathlib

import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

pybel = pytest.importorskip("openbabel.pybel")

DEBIAN_DIR = pathlib.Path("/usr/share/chemical-structures")
DEBIAN_FILES = sorted(DEBIAN_DIR.glob("**/*.cml")) if DEBIAN_DIR.is_dir() else []


def open_babel(text):
    mol = pybel.readstring("cml", text)
    pos = np.array([a.coords for a in mol.atoms], dtype=float).reshape(-1, 3)
    z = [a.atomicnum for a in mol.atoms]
    bonds = {}
    for i in range(mol.OBMol.NumBonds()):
        b = mol.OBMol.GetBond(i)
        pair = tuple(sorted((b.GetBeginAtomIdx() - 1, b.GetEndAtomIdx() - 1)))
        bonds[pair] = b.GetBondOrder()
    return mol, pos, z, bonds


def assert_same(s, text):
    check_structure(s)
    mol, pos, z, bonds = open_babel(text)
    assert s.n_atoms == len(z)
    np.testing.assert_allclose(s.positions, pos, atol=1e-4)
    assert s.elements.tolist() == z
    if "<bond " not in text:  # no bonds in the file: we infer them, Open Babel gives none
        assert bonds == {}
        return mol
    assert dict(zip(map(tuple, s.bonds.tolist()), s.bond_orders.tolist())) == bonds
    return mol


@pytest.mark.skipif(not DEBIAN_FILES, reason="Debian chemical-structures-data is not installed")
@pytest.mark.parametrize("path", DEBIAN_FILES, ids=lambda p: str(p.relative_to(DEBIAN_DIR)))
def test_debian_chemical_structures(path):
    text = path.read_text(encoding="utf-8")
    s = zp.parse_cml(text)
    assert_same(s, text)
    assert s.warnings == [] and not s.box_matrix.any()


@pytest.mark.parametrize("smiles", ["CC(=O)N", "c1ccccc1C#N", "OC(=O)[C@@H](N)Cc1ccc(O)cc1", "[Na+].[Cl-]"])
@pytest.mark.parametrize("dims", ["2D", "3D"])
def test_written_by_open_babel(smiles, dims):
    mol = pybel.readstring("smi", smiles)
    mol.addh()
    mol.make2D() if dims == "2D" else mol.make3D()
    text = mol.write("cml")
    assert ("x2=" in text) == (dims == "2D")
    s = zp.parse_cml(text)
    assert_same(s, text)
    if dims == "2D":
        assert not s.positions[:, 2].any()


CIF = """data_x
_cell_length_a {a}
_cell_length_b {b}
_cell_length_c {c}
_cell_angle_alpha {alpha}
_cell_angle_beta {beta}
_cell_angle_gamma {gamma}
_symmetry_space_group_name_H-M 'P 1'
loop_
_atom_site_label
_atom_site_type_symbol
_atom_site_fract_x
_atom_site_fract_y
_atom_site_fract_z
Na1 Na 0.1 0.2 0.3
Cl1 Cl 0.6 0.5 0.4
O1 O 0.9 0.05 0.75
"""


@pytest.mark.parametrize("cell", [(5, 6, 7, 80, 95, 110), (4.2, 4.2, 4.2, 90, 90, 90), (3, 3, 8, 90, 90, 120)])
def test_crystal_written_by_open_babel(cell):
    a, b, c, alpha, beta, gamma = cell
    mol = pybel.readstring("cif", CIF.format(a=a, b=b, c=c, alpha=alpha, beta=beta, gamma=gamma))
    text = mol.write("cml")
    assert "xFract=" in text and '<scalar title="gamma"' in text
    s = zp.parse_cml(text)
    back = assert_same(s, text)
    vectors = back.unitcell.GetCellVectors()
    ob_cell = np.array([[v.GetX(), v.GetY(), v.GetZ()] for v in vectors])
    np.testing.assert_allclose(s.box_matrix, ob_cell, atol=1e-4)
