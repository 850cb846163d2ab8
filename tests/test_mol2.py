"""Tripos MOL2 reader: sections, atom types, bond types, ids, CRYSIN cell, several molecules."""
import math

import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

from fixtures.mol2 import ATOMS, BONDS

f32 = np.float32


def mol2(atoms=ATOMS, bonds=BONDS, counts="3 2 1 0 0", extra=""):
    head = f"@<TRIPOS>MOLECULE\nligand\n {counts}\nSMALL\nUSER_CHARGES\n\n" if counts is not None else ""
    return head + atoms + bonds + extra


def test_basic_molecule():
    text = ("# written by hand\n// another comment\n\n" + mol2(extra="@<TRIPOS>SUBSTRUCTURE\n 1 LIG 1 x y z\n"))
    s = zp.parse_mol2(text)
    check_structure(s)
    assert s.n_atoms == 3 and s.n_frames == 0
    np.testing.assert_array_equal(s.positions, np.array([[0, 0.1, -0.2], [1.47, 0, 0], [-0.6, 1.5, 0]], f32))
    assert s.elements.tolist() == [6, 7, 17]
    assert s.bonds.tolist() == [[0, 1], [0, 2]] and s.bond_orders.tolist() == [1, 4]
    assert not s.box_matrix.any() and s.scalar_channels == [] and s.warnings == []


def test_crlf_and_lowercase_section_names():
    s = zp.parse_mol2(mol2().replace("\n", "\r\n").replace("@<TRIPOS>BOND", "@<TRIPOS>bond "))
    assert s.bonds.tolist() == [[0, 1], [0, 2]]


@pytest.mark.parametrize("typ, z", [
    ("C.ar", 6), ("N.pl3", 7), ("O.co2", 8), ("S.O2", 16), ("CL", 17), ("br", 35), ("Fe", 26),
    ("H", 1), ("LP", 0), ("Du", 0), ("Du.C", 0), ("Any", 0), (".3", 0),
])
def test_element_from_sybyl_type(typ, z):
    s = zp.parse_mol2(mol2(atoms=f"@<TRIPOS>ATOM\n1 X 0 0 0 {typ}\n", bonds="", counts="1"))
    assert s.elements.tolist() == [z]


@pytest.mark.parametrize("typ, order", [
    ("1", 1), ("2", 2), ("3", 3), ("ar", 4), ("a", 4), ("am", 1), ("du", 1), ("un", 1), ("nc", 1),
    ("AR", 1), ("0", 0), ("5", 5), ("+7", 7), ("255", 255), ("256", 1), ("+", 1), ("-", 1), ("-2", 1),
])
def test_bond_types(typ, order):
    s = zp.parse_mol2(mol2(bonds=f"@<TRIPOS>BOND\n1 2 1 {typ}\n", counts="3 1"))
    assert s.bonds.tolist() == [[0, 1]] and s.bond_orders.tolist() == [order]


def test_atom_ids_need_not_be_sequential():
    atoms = "@<TRIPOS>ATOM\n10 A 0 0 0 C\n20 B 1 0 0 C\n30 C 2 0 0 O\n"
    s = zp.parse_mol2(mol2(atoms=atoms, bonds="@<TRIPOS>BOND\n1 10 20 1\n2 30 20 2\n"))
    assert s.bonds.tolist() == [[0, 1], [1, 2]] and s.bond_orders.tolist() == [1, 2]


@pytest.mark.parametrize("ids, bond, pair", [
    ([1, 2, 1], "1 2", [1, 2]),     # a repeated id points at the later atom
    ([1, 2, 3, 2], "2 3", [2, 3]),  # also after a run of sequential ids
    ([5, 5, 1], "5 1", [1, 2]),
    ([1, 2, 3], "2 2", [1, 1]),     # a bond to itself is kept as it is
])
def test_repeated_ids_and_self_bonds(ids, bond, pair):
    atoms = "@<TRIPOS>ATOM\n" + "".join(f"{i} X {k} 0 0 C\n" for k, i in enumerate(ids))
    s = zp.parse_mol2(mol2(atoms=atoms, bonds=f"@<TRIPOS>BOND\n1 {bond} 1\n", counts=f"{len(ids)} 1"))
    assert s.bonds.tolist() == [pair]


def test_no_molecule_section_and_atom_before_molecule():
    s = zp.parse_mol2(ATOMS + BONDS)
    assert s.n_atoms == 3 and len(s.bonds) == 2
    s = zp.parse_mol2(ATOMS + "@<TRIPOS>MOLECULE\nname\n3 0\n")
    assert s.n_atoms == 3 and len(s.bonds) == 0


def test_counts_without_bond_count_and_no_bond_section():
    s = zp.parse_mol2(mol2(bonds="", counts="3"))
    assert len(s.bonds) == 0 and s.bond_orders.shape == (0,)


def test_data_lines_before_a_header_or_in_other_sections_are_passed_over():
    s = zp.parse_mol2("stray line\n" + mol2(extra="@<TRIPOS>COMMENT\n1 2\n@<TRIPOS>SET\nx\n"))
    assert s.n_atoms == 3


@pytest.mark.parametrize("n, warning", [
    (2, "file contains 1 additional MOLECULE record; only the first is shown"),
    (3, "file contains 2 additional MOLECULE records; only the first is shown"),
])
def test_later_molecules_are_counted_not_read(n, warning):
    # Later molecules may be broken or disagree with the first: none of their data is read.
    later = "@<TRIPOS>MOLECULE\nother\n99 99\n@<TRIPOS>ATOM\nnot an atom\n@<TRIPOS>BOND\n1 77 88 1\n"
    s = zp.parse_mol2(mol2() + later * (n - 1))
    assert s.n_atoms == 3 and s.warnings == [warning]


def cell_f32(a, b, c, al, be, ga):
    """Cell rows in float32, written out independently."""
    d = f32(0.017453292)
    al, be, ga = f32(al) * d, f32(be) * d, f32(ga) * d
    ca, cb, cg, sg = (f32(math.cos(al)), f32(math.cos(be)), f32(math.cos(ga)), f32(math.sin(ga)))
    a, b, c = f32(a), f32(b), f32(c)
    cx = c * cb
    cy = c * (ca - cb * cg) / sg
    cz = np.sqrt(max(c * c - cx * cx - cy * cy, f32(0)))
    return np.array([[a, 0, 0], [b * cg, b * sg, 0], [cx, cy, cz]], f32)


CRYSIN_NO_CELL = "no unit cell shown"


@pytest.mark.parametrize("record, cell, warnings", [
    ("40.0 50.0 60.0 90.0 90.0 90.0 1 1", (40, 50, 60, 90, 90, 90), []),
    ("40.0,50.0,60.0,90,90,90,1,1", (40, 50, 60, 90, 90, 90), []),
    ("10 11 12\n  80 95 100 1 1\n 99 99 99 99 99 99", (10, 11, 12, 80, 95, 100), []),
    ("5 6 7 60 70 80 14 x 9", (5, 6, 7, 60, 70, 80), []),
    ("40 50 60 90 x 90", None,
     ["CRYSIN record has 4 numeric fields (need a b c alpha beta gamma); " + CRYSIN_NO_CELL]),
    ("40", None, ["CRYSIN record has 1 numeric field (need a b c alpha beta gamma); " + CRYSIN_NO_CELL]),
    ("", None, ["CRYSIN record has 0 numeric fields (need a b c alpha beta gamma); " + CRYSIN_NO_CELL]),
    ("40 -50 0 90 90 90", None, ["CRYSIN cell lengths 40 -50 0 are not all positive; " + CRYSIN_NO_CELL]),
    ("40 nan 1 90 90 90", None, ["CRYSIN cell lengths 40 NaN 1 are not all positive; " + CRYSIN_NO_CELL]),
    ("4 5 6 0 90 90", None, ["CRYSIN cell angles 0 90 90 must lie in (0, 180) degrees; " + CRYSIN_NO_CELL]),
    ("4 5 6 90 180 inf", None,
     ["CRYSIN cell angles 90 180 inf must lie in (0, 180) degrees; " + CRYSIN_NO_CELL]),
    ("4 5 6 150 150 150", None,
     ["CRYSIN cell angles 150 150 150 do not describe a valid cell; " + CRYSIN_NO_CELL]),
    ("4 5 6 10 10 100.5", None,
     ["CRYSIN cell angles 10 10 100.5 do not describe a valid cell; " + CRYSIN_NO_CELL]),
])
def test_crysin_cell(record, cell, warnings):
    s = zp.parse_mol2(mol2(extra=f"@<TRIPOS>CRYSIN\n{record}\n"))
    check_structure(s)
    assert s.warnings == warnings
    if cell is None:
        assert not s.box_matrix.any()
    else:
        np.testing.assert_allclose(s.box_matrix, cell_f32(*cell), rtol=2e-7, atol=1e-5)
        assert s.box_matrix[0, 1] == 0 and s.box_matrix[0, 2] == 0 and s.box_matrix[1, 2] == 0


def test_crysin_right_angles_give_a_near_diagonal_cell():
    s = zp.parse_mol2(mol2(extra="@<TRIPOS>CRYSIN\n10 20 30 90 90 90 1 1\n"))
    np.testing.assert_allclose(np.diag(s.box_matrix), [10, 20, 30], rtol=1e-6)
    assert np.abs(s.box_matrix - np.diag(np.diag(s.box_matrix))).max() < 1e-5


def test_crysin_records_counted_in_the_first_molecule_only():
    one = "@<TRIPOS>CRYSIN\n10 10 10 90 90 90 1 1\n"
    bad = "@<TRIPOS>CRYSIN\n1 2\n"
    # The second record is not read; the first one's cell stays.
    s = zp.parse_mol2(mol2(extra=one + bad + bad))
    assert s.box_matrix[0, 0] == 10
    assert s.warnings == ["file has 3 CRYSIN records; only the first is used"]
    # A CRYSIN before any MOLECULE header belongs to the first molecule.
    s = zp.parse_mol2(one + mol2())
    assert s.box_matrix[0, 0] == 10 and s.warnings == []
    # Records of later molecules are neither read nor counted.
    later = "@<TRIPOS>MOLECULE\nm2\n@<TRIPOS>CRYSIN\n1 2\n"
    s = zp.parse_mol2(mol2(extra=bad) + later)
    assert s.warnings == [
        "CRYSIN record has 2 numeric fields (need a b c alpha beta gamma); " + CRYSIN_NO_CELL,
        "file contains 1 additional MOLECULE record; only the first is shown"]
    s = zp.parse_mol2(mol2() + later)
    assert not s.box_matrix.any()
    assert s.warnings == ["file contains 1 additional MOLECULE record; only the first is shown"]


def test_warnings_in_order():
    s = zp.parse_mol2(mol2(extra="@<TRIPOS>CRYSIN\n0 1 1 90 90 90\n@<TRIPOS>CRYSIN\n")
                      + "@<TRIPOS>MOLECULE\nm2\n" * 3)
    assert s.warnings == [
        "CRYSIN cell lengths 0 1 1 are not all positive; " + CRYSIN_NO_CELL,
        "file has 2 CRYSIN records; only the first is used",
        "file contains 3 additional MOLECULE records; only the first is shown"]


@pytest.mark.parametrize("text, message", [
    (mol2(counts="x 2"), "MOL2: cannot parse atom count from 'x'"),
    (mol2(counts="3 -2"), "MOL2: cannot parse bond count from '-2'"),
    (mol2(atoms=ATOMS + "4 X 1 2 3\n"), "MOL2 ATOM line has too few fields (need \u22656, got 5): '4 X 1 2 3'"),
    (mol2(atoms=ATOMS + "\t  4  \n"), "MOL2 ATOM line has too few fields (need \u22656, got 1): '4'"),
    (mol2(atoms=ATOMS + "-4 X 1 2 3 C\n"), "MOL2: cannot parse atom_id '-4'"),
    (mol2(atoms=ATOMS + "4294967296 X 1 2 3 C\n"), "MOL2: cannot parse atom_id '4294967296'"),
    (mol2(atoms=ATOMS + "+4 X 1,0 2 3 C\n"), "MOL2: bad x for atom 4"),
    (mol2(atoms=ATOMS + "4 X 1 y 3 C\n"), "MOL2: bad y for atom 4"),
    (mol2(atoms=ATOMS + "4 X 1 2 3.3.3 C\n"), "MOL2: bad z for atom 4"),
    (mol2(bonds=BONDS + "3 1 2\n"), "MOL2 BOND line has too few fields (need \u22654, got 3): '3 1 2'"),
    (mol2(bonds=BONDS + "3 a 2 1\n"), "MOL2: cannot parse origin atom id 'a'"),
    (mol2(bonds=BONDS + "3 1 2.0 1\n"), "MOL2: cannot parse target atom id '2.0'"),
    (mol2(bonds=BONDS + "3 9 4 1\n"), "MOL2: bond references unknown atom id 9"),
    (mol2(bonds=BONDS + "3 1 4 1\n"), "MOL2: bond references unknown atom id 4"),
    (mol2(atoms="", bonds=BONDS + ATOMS), "MOL2: bond references unknown atom id 1"),
    (mol2(atoms="", bonds=""), "MOL2 file has no atoms"),
    ("", "MOL2 file has no atoms"),
    ("@<TRIPOS>MOLECULE\nm\n@<TRIPOS>MOLECULE\nm\n1\n@<TRIPOS>ATOM\n1 X 0 0 0 C\n", "MOL2 file has no atoms"),
    (mol2(counts="4 2"), "MOL2: expected 4 atoms but parsed 3"),
    (mol2(counts="3 3"), "MOL2: expected 3 bonds but parsed 2"),
    # An empty name line is passed over: the counts line becomes the name and SMALL the counts.
    ("@<TRIPOS>MOLECULE\n\n3 2\nSMALL\n" + ATOMS + BONDS, "MOL2: cannot parse atom count from 'SMALL'"),
])
def test_errors(text, message):
    with pytest.raises(ValueError) as e:
        zp.parse_mol2(text)
    assert str(e.value) == message


@pytest.mark.parametrize("text", [
    "@<TRIPOS>", "@<TRIPOS>ATOM\n" + "\u00e9 " * 6 + "\n", "@<TRIPOS>CRYSIN\n" + "1e38 " * 6 + "\n",
    "@<TRIPOS>ATOM\n1 A 0 0 0 C\n@<TRIPOS>CRYSIN\n1e30 1e30 1e30 60 60 60\n",
    "@<TRIPOS>ATOM\n1 A 0 0 0 C\n@<TRIPOS>CRYSIN\n" + ",,," * 1000 + "\n",
    "@<TRIPOS>ATOM\n1 A 0 0 0 \u00c5.3\n2 B 1 1 1 \u0131\n",
])
def test_garbage_never_crashes(text):
    try:
        s = zp.parse_mol2(text)
    except ValueError:
        return
    check_structure(s)
    for w in s.warnings:
        assert isinstance(w, str)
