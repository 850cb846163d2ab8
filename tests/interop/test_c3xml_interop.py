"""CDXML written by Open Babel, read by us, by RDKit (elements, bonds and
orders) and against the file's own node coordinates."""
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

pybel = pytest.importorskip("openbabel.pybel")
Chem = pytest.importorskip("rdkit.Chem")


@pytest.mark.parametrize("smiles", [
    "CC(=O)N", "c1ccccc1C(=O)[O-].[Na+]", "N#CC(Cl)(Br)S(=O)(=O)F", "C1CC1C=CC#C", "OC(=O)[C@@H](N)Cc1ccc(O)cc1",
])
def test_cdxml_written_by_open_babel(smiles):
    mol = pybel.readstring("smi", smiles)
    mol.make2D()
    text = mol.write("cdxml")
    s = zp.parse_c3xml(text)
    check_structure(s)

    # The file's own points, read with the standard library's XML parser.
    nodes = ET.fromstring(text).iter("n")
    points = [[float(v) for v in n.get("p").split()] + [0.0] for n in nodes]
    np.testing.assert_allclose(s.positions, np.array(points, np.float32))

    rd = Chem.MolsFromCDXML(text, sanitize=False, removeHs=False)
    assert len(rd) == 1
    rd = rd[0]
    assert s.elements.tolist() == [a.GetAtomicNum() for a in rd.GetAtoms()]
    expected = {tuple(sorted((b.GetBeginAtomIdx(), b.GetEndAtomIdx()))): int(b.GetBondTypeAsDouble())
                for b in rd.GetBonds()}
    assert dict(zip(map(tuple, s.bonds.tolist()), s.bond_orders.tolist())) == expected
    assert s.warnings == []
