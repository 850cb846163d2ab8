"""Molfiles and SD files written by RDKit, read back by RDKit and by us."""
import io

import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

Chem = pytest.importorskip("rdkit.Chem")
AllChem = pytest.importorskip("rdkit.Chem.AllChem")

# Charges, isotopes, aromatic rings, double and triple bonds, explicit hydrogens.
SMILES = [
    "[13CH3]c1ccc(cc1)C(=O)[O-]",
    "C[N+](C)(C)CC=CC#N",
    "[2H]OC(=O)c1ccncc1",
    "O=C([O-])C[NH3+].[Na+].[Cl-]",
    "c1ccc2[nH]c(cc2c1)[15N+](=O)[O-]",
    "FC(F)(F)S(=O)(=O)[O-].[Fe+2]",
]
ORDER = {"SINGLE": 1, "DOUBLE": 2, "TRIPLE": 3, "AROMATIC": 4}


def molecule(smiles, seed=7):
    m = Chem.AddHs(Chem.MolFromSmiles(smiles))
    assert AllChem.EmbedMolecule(m, randomSeed=seed) == 0
    m.SetProp("_Name", smiles)
    return m


def compare(ours, ref):
    """Our structure against RDKit's reading of the same text."""
    check_structure(ours)
    n = ref.GetNumAtoms()
    assert ours.n_atoms == n
    pos = np.array(ref.GetConformer().GetPositions(), dtype=np.float32)
    np.testing.assert_allclose(ours.positions, pos, rtol=1e-6, atol=1e-6)
    assert ours.elements.tolist() == [a.GetAtomicNum() for a in ref.GetAtoms()]
    pairs = [sorted((b.GetBeginAtomIdx(), b.GetEndAtomIdx())) for b in ref.GetBonds()]
    assert ours.bonds.tolist() == pairs
    assert ours.bond_orders.tolist() == [ORDER[str(b.GetBondType())] for b in ref.GetBonds()]
    channels = {name: frames[0] for name, frames in ours.scalar_channels}
    zeros = np.zeros(n, np.float32)
    charges = [a.GetFormalCharge() for a in ref.GetAtoms()]
    isotopes = [a.GetIsotope() for a in ref.GetAtoms()]
    assert channels.get("formal_charge", zeros).tolist() == charges
    assert channels.get("isotope_mass_delta", zeros).tolist() == isotopes
    assert ("formal_charge" in channels) == any(charges)
    assert ("isotope_mass_delta" in channels) == any(isotopes)


@pytest.mark.parametrize("v3000", [False, True], ids=["V2000", "V3000"])
@pytest.mark.parametrize("kekulize", [True, False], ids=["kekule", "aromatic"])
@pytest.mark.parametrize("smiles", SMILES)
def test_molblock(smiles, v3000, kekulize):
    text = Chem.MolToMolBlock(molecule(smiles), forceV3000=v3000, kekulize=kekulize)
    assert ("V3000" in text) == v3000
    ref = Chem.MolFromMolBlock(text, sanitize=False, removeHs=False)
    s = zp.parse_mol(text)
    compare(s, ref)
    assert s.warnings == []
    if not kekulize:
        assert (4 in s.bond_orders.tolist()) == ("c" in smiles)


@pytest.mark.parametrize("v3000", [False, True], ids=["V2000", "V3000"])
def test_sd_file(v3000):
    buf = io.StringIO()
    w = Chem.SDWriter(buf)
    w.SetForceV3000(v3000)
    for k, smi in enumerate(SMILES):
        m = molecule(smi, seed=k + 1)
        m.SetProp("ID", f"record {k}")
        m.SetProp("NOTE", "multi\nline\n\nvalue with a blank line")
        w.write(m)
    w.close()
    text = buf.getvalue()
    refs = list(Chem.ForwardSDMolSupplier(io.BytesIO(text.encode()), sanitize=False, removeHs=False))
    assert len(refs) == len(SMILES)
    s = zp.parse_mol(text)
    compare(s, refs[0])
    assert s.warnings == [f"file contains {len(refs) - 1} additional SDF records; only the first is shown"]
    # Each record on its own reads as RDKit reads it, and carries no warning.
    for rec, ref in zip(text.split("$$$$\n"), refs):
        one = zp.parse_mol(rec + "$$$$\n")
        compare(one, ref)
        assert one.warnings == []
