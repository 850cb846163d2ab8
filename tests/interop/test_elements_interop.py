"""Elements of polymer and water atoms guessed from their names, on real files
without element columns, against MDAnalysis's guesses from the same names."""
import collections

import numpy as np
import pytest

import zerith_parser as zp

mda = pytest.importorskip("MDAnalysis")
datafiles = pytest.importorskip("MDAnalysisTests.datafiles")
ase_data = pytest.importorskip("ase.data")

# Proteins in water with sodium ions, and protein-only files, none with element columns.
FILES = [("GRO", zp.parse_gro), ("PDB", zp.parse_pdb), ("PDB_small", zp.parse_pdb), ("PDB_xsmall", zp.parse_pdb),
         ("PDB_sub_sol", zp.parse_pdb), ("PDB_xvf", zp.parse_pdb), ("two_water_gro", zp.parse_gro)]


def peer_elements(u):
    # MDAnalysis's guessed types are element symbols; its DUMMY (virtual sites) has none.
    return [ase_data.atomic_numbers.get(t.capitalize(), 0) for t in u.atoms.types]


@pytest.mark.parametrize("name, reader", FILES, ids=[f[0] for f in FILES])
def test_elements_agree_with_mdanalysis(name, reader):
    path = getattr(datafiles, name)
    with open(path, encoding="utf-8", errors="replace") as f:
        ours = reader(f.read()).elements.tolist()
    u = mda.Universe(path)
    assert ours == peer_elements(u)
    # Only what proteins, water and their ions hold: no calcium, mercury,
    # cadmium, cerium, neon or helium from CA, HG1, CD1, CE1, NE, HE1.
    assert set(ours) <= {0, 1, 6, 7, 8, 15, 16, 11, 17}


def test_adenylate_kinase_atoms_have_at_most_four_bonds():
    path = datafiles.GRO
    with open(path) as f:
        s = zp.parse_gro(f.read())
    u = mda.Universe(path)
    protein = u.select_atoms("protein").indices
    counts = collections.Counter(np.asarray(s.bonds).ravel().tolist())
    assert max(counts[i] for i in protein) <= 4
    assert collections.Counter(s.elements.tolist())[20] == 0


def test_ligand_names_keep_the_two_letter_rule():
    # PDB_HOLE is gramicidin with ethanolamine (ETA) caps: a ligand residue,
    # whose CA keeps the two-letter reading as for any non-standard residue.
    with open(datafiles.PDB_HOLE) as f:
        s = zp.parse_pdb(f.read())
    u = mda.Universe(datafiles.PDB_HOLE)
    for z, atom in zip(s.elements.tolist(), u.atoms):
        if atom.resname == "ETA" and atom.name == "CA":
            assert z == 20
        elif atom.resname != "ETA":
            assert z == ase_data.atomic_numbers[atom.type.capitalize()]


@pytest.mark.parametrize("name", ["PRM", "PRM7", "PRMncdf", "PRMpbc"])
def test_old_amber_topologies_without_atomic_numbers(name):
    # These topologies predate ATOMIC_NUMBER: elements come from the names in
    # their residues. Proteins, water and sodium only: H, C, N, O, S, Na.
    import bz2
    path = getattr(datafiles, name)
    with (bz2.open if path.endswith(".bz2") else open)(path, "rt") as f:
        text = f.read()
    assert "%FLAG ATOMIC_NUMBER" not in text
    s = zp.parse_prmtop(text)
    u = mda.Universe(path)
    assert set(s.elements.tolist()) <= {1, 6, 7, 8, 16, 11}
    # Each atom's element matches the first letter of its name in every
    # standard residue (MDAnalysis reads the same names and residues).
    for z, atom in zip(s.elements.tolist(), u.atoms):
        if atom.resname in ("Na+", "NA", "Cl-", "CL"):
            continue
        assert z == ase_data.atomic_numbers[atom.name.lstrip("0123456789")[0]], (atom.name, atom.resname)
