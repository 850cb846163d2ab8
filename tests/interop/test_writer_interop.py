"""Text from write_structure read by the programs that know each format best:
gemmi and MDAnalysis for PDB, RDKit for MOL, ASE for (extended) XYZ. Inputs are
real structures: PDB files shipped with MDAnalysisTests, molecules RDKit
embeds, crystals ASE builds."""
import io

import numpy as np
import pytest

import zerith_parser as zp

f32 = np.float32
NO_BONDS = np.zeros((0, 2), np.uint32)


def cell_rows(a, b, c, alpha, beta, gamma):
    """Lattice vectors as rows from lengths and angles (a along x, b in the xy plane)."""
    al, be, ga = np.radians([alpha, beta, gamma])
    cx = c * np.cos(be)
    cy = c * (np.cos(al) - np.cos(be) * np.cos(ga)) / np.sin(ga)
    return np.array([[a, 0, 0], [b * np.cos(ga), b * np.sin(ga), 0],
                     [cx, cy, np.sqrt(c * c - cx * cx - cy * cy)]], f32)


# ---------------------------------------------------------------- PDB


@pytest.fixture(scope="module")
def adk():
    """A wwPDB entry (4E43, three chains) from MDAnalysisTests as gemmi reads it: arrays in our layout plus
    labels and chains."""
    gemmi = pytest.importorskip("gemmi")
    datafiles = pytest.importorskip("MDAnalysisTests.datafiles")
    st = gemmi.read_structure(datafiles.PDB_full)
    pos, el, labels, chains, names = [], [], [], [], []
    for chain in st[0]:
        for res in chain:
            for atom in res:
                pos.append(atom.pos.tolist())
                el.append(atom.element.atomic_number)
                labels.append(f"{res.name}{res.seqid.num}")
                chains.append(ord(chain.name[0]) if chain.name else 0)
                names.append((res.name, res.seqid.num, chain.name))
    c = st.cell
    box = cell_rows(c.a, c.b, c.c, c.alpha, c.beta, c.gamma)
    # A few bonds with an atom that has more than four partners, for CONECT grouping.
    bonds = np.array([[0, 1], [0, 2], [0, 3], [0, 4], [0, 5], [0, 6], [10, 20], [len(el) - 1, 5]], np.uint32)
    return dict(pos=np.array(pos, f32), el=np.array(el, np.uint8), labels=labels, chains=bytes(chains),
                names=names, box=box, cell=(c.a, c.b, c.c, c.alpha, c.beta, c.gamma), bonds=bonds)


def write_adk(adk):
    return zp.write_structure("pdb", adk["pos"], adk["el"], adk["bonds"], box_matrix=adk["box"],
                              atom_labels=adk["labels"], chain_ids=adk["chains"])


def test_pdb_read_by_gemmi(adk):
    gemmi = pytest.importorskip("gemmi")
    st = gemmi.read_pdb_string(write_adk(adk))
    atoms = [(ch.name, res, a) for ch in st[0] for res in ch for a in res]
    assert len(atoms) == len(adk["el"])
    assert np.abs(np.array([a.pos.tolist() for _, _, a in atoms]) - adk["pos"]).max() <= 5e-4
    assert [a.element.atomic_number for _, _, a in atoms] == adk["el"].tolist()
    assert [(res.name, res.seqid.num, ch) for ch, res, _ in atoms] == adk["names"]
    c = st.cell
    assert (c.a, c.b, c.c) == pytest.approx(adk["cell"][:3], abs=1e-3)
    assert (c.alpha, c.beta, c.gamma) == pytest.approx(adk["cell"][3:], abs=1e-2)
    expected = {}
    for a, b in adk["bonds"].tolist():
        expected.setdefault(a + 1, []).append(b + 1)
        expected.setdefault(b + 1, []).append(a + 1)
    assert {k: sorted(v) for k, v in st.conect_map.items()} == {k: sorted(v) for k, v in expected.items()}


def gemmi_symbol(z):
    return pytest.importorskip("gemmi").Element(int(z)).name


@pytest.mark.parametrize("cell", [(80.017, 80.017, 80.017, 60, 60, 90), (10, 10, 12, 90, 90, 120),
                                  (7.1, 8.2, 12.0, 90, 100.5, 90), (5.1, 6.2, 7.3, 75.5, 81.25, 62.0)])
def test_pdb_cell_read_by_gemmi(cell):
    gemmi = pytest.importorskip("gemmi")
    pos = np.array([[1, 2, 3]], f32)
    text = zp.write_structure("pdb", pos, np.array([6], np.uint8), NO_BONDS, box_matrix=cell_rows(*cell))
    c = gemmi.read_pdb_string(text).cell
    assert (c.a, c.b, c.c, c.alpha, c.beta, c.gamma) == pytest.approx(cell, abs=1e-2)


def test_pdb_read_by_mdanalysis(adk, tmp_path):
    mda = pytest.importorskip("MDAnalysis")
    path = tmp_path / "adk.pdb"
    path.write_text(write_adk(adk))
    u = mda.Universe(str(path))
    assert np.abs(u.atoms.positions - adk["pos"]).max() <= 5e-4
    assert u.dimensions == pytest.approx(np.array(adk["cell"]), abs=1e-2)
    assert list(u.atoms.resnames) == [n[0] for n in adk["names"]]
    assert list(u.atoms.resids) == [n[1] for n in adk["names"]]
    # elements from columns 77-78, as MDAnalysis spells them
    assert [e.capitalize() for e in u.atoms.elements] == [gemmi_symbol(z) for z in adk["el"]]
    got = {tuple(sorted(b)) for b in u.bonds.indices.tolist()}
    assert got == {tuple(sorted(b)) for b in adk["bonds"].tolist()}


# ---------------------------------------------------------------- MOL


def rdkit_arrays(mol):
    from rdkit import Chem
    order = {Chem.BondType.SINGLE: 1, Chem.BondType.DOUBLE: 2, Chem.BondType.TRIPLE: 3,
             Chem.BondType.AROMATIC: 4}
    conf = mol.GetConformer()
    pos = np.array([list(conf.GetAtomPosition(i)) for i in range(mol.GetNumAtoms())], f32)
    el = np.array([a.GetAtomicNum() for a in mol.GetAtoms()], np.uint8)
    bonds = np.array([[b.GetBeginAtomIdx(), b.GetEndAtomIdx()] for b in mol.GetBonds()], np.uint32).reshape(-1, 2)
    orders = np.array([order[b.GetBondType()] for b in mol.GetBonds()], np.uint8)
    return pos, el, bonds, orders


@pytest.mark.parametrize("smiles", ["c1ccccc1C(=O)O", "C#CC(=O)N", "[Fe+2].[Cl-].[Cl-]", "CC(C)(C)c1ccc2[nH]ccc2c1"])
def test_mol_read_by_rdkit(smiles):
    Chem = pytest.importorskip("rdkit.Chem")
    AllChem = pytest.importorskip("rdkit.Chem.AllChem")
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    if AllChem.EmbedMolecule(mol, randomSeed=11) != 0:
        AllChem.Compute2DCoords(mol)
    pos, el, bonds, orders = rdkit_arrays(mol)
    text = zp.write_structure("mol", pos, el, bonds, bond_orders=orders)
    back = Chem.MolFromMolBlock(text, sanitize=False, removeHs=False)
    assert back is not None
    pos2, el2, bonds2, orders2 = rdkit_arrays(back)
    assert el2.tolist() == el.tolist()
    assert np.abs(pos2 - pos).max() <= 5e-5
    assert bonds2.tolist() == bonds.tolist() and orders2.tolist() == orders.tolist()


def test_mol_bond_order_beyond_aromatic_read_as_single():
    Chem = pytest.importorskip("rdkit.Chem")
    pos = np.array([[0, 0, 0], [1.2, 0, 0], [2.4, 0, 0]], f32)
    text = zp.write_structure("sdf", pos, np.array([6, 6, 8], np.uint8), np.array([[0, 1], [1, 2]], np.uint32),
                              bond_orders=np.array([5, 2], np.uint8))
    back = Chem.MolFromMolBlock(text, sanitize=False, removeHs=False)
    assert [b.GetBondType() for b in back.GetBonds()] == [Chem.BondType.SINGLE, Chem.BondType.DOUBLE]


# ---------------------------------------------------------------- XYZ


@pytest.mark.parametrize("build", [
    lambda ase: ase.build.bulk("Cu", "fcc", a=3.61).repeat((3, 2, 2)),  # primitive, non-orthogonal
    lambda ase: ase.build.bulk("NaCl", "rocksalt", a=5.64, cubic=True).repeat(2),
    lambda ase: ase.build.bulk("Ti", "hcp", a=2.95, c=4.68),
])
def test_extxyz_read_by_ase(build):
    pytest.importorskip("ase")
    import ase.build
    import ase.io
    atoms = build(ase)
    pos = atoms.positions.astype(f32)
    cell = np.array(atoms.cell, f32)
    text = zp.write_structure("extxyz", pos, atoms.numbers.astype(np.uint8), NO_BONDS, box_matrix=cell)
    back = ase.io.read(io.StringIO(text), format="extxyz")
    assert back.get_chemical_symbols() == atoms.get_chemical_symbols()
    assert np.abs(back.positions - pos).max() <= 5e-7 + 1e-12
    assert np.abs(np.array(back.cell) - cell).max() <= 5e-7 + 1e-12
    assert back.pbc.all()


def test_plain_xyz_read_by_ase():
    pytest.importorskip("ase")
    import ase.build
    import ase.io
    mol = ase.build.molecule("CH3CH2OH")
    pos = mol.positions.astype(f32)
    text = zp.write_structure("xyz", pos, mol.numbers.astype(np.uint8), NO_BONDS)
    back = ase.io.read(io.StringIO(text), format="xyz")
    assert back.get_chemical_symbols() == mol.get_chemical_symbols()
    assert np.abs(back.positions - pos).max() <= 5e-7 + 1e-12
    assert not back.cell.any()
