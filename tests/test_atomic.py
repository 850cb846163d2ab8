"""Element tables, capitalisation and atom-name guessing."""
import itertools
import string

import pytest

from ext import needs_testing, testing as _t

pytestmark = needs_testing

RECOGNISED = {
    "H": 1, "B": 5, "C": 6, "N": 7, "O": 8, "F": 9, "P": 15, "S": 16, "K": 19, "V": 23, "Y": 39,
    "I": 53, "W": 74, "U": 92,
    "He": 2, "Li": 3, "Be": 4, "Ne": 10, "Na": 11, "Mg": 12, "Al": 13, "Si": 14, "Cl": 17, "Ar": 18,
    "Ca": 20, "Sc": 21, "Ti": 22, "Cr": 24, "Mn": 25, "Fe": 26, "Co": 27, "Ni": 28, "Cu": 29, "Zn": 30,
    "Ga": 31, "Ge": 32, "As": 33, "Se": 34, "Br": 35, "Kr": 36, "Rb": 37, "Sr": 38, "Zr": 40, "Mo": 42,
    "Ru": 44, "Rh": 45, "Pd": 46, "Ag": 47, "Cd": 48, "In": 49, "Sn": 50, "Sb": 51, "Te": 52, "Xe": 54,
    "Cs": 55, "Ba": 56, "La": 57, "Ce": 58, "Nd": 60, "Sm": 62, "Eu": 63, "Gd": 64, "Tb": 65, "Dy": 66,
    "Ho": 67, "Er": 68, "Yb": 70, "Lu": 71, "Hf": 72, "Ta": 73, "Re": 75, "Os": 76, "Ir": 77, "Pt": 78,
    "Au": 79, "Hg": 80, "Tl": 81, "Pb": 82, "Bi": 83, "Th": 90,
    "D": 1, "T": 1,  # deuterium and tritium (neutron structures) are hydrogen
}


def test_recognition_table_is_exactly_these_symbols():
    letters = string.ascii_letters
    for cand in itertools.chain(letters, ("".join(p) for p in itertools.product(letters, repeat=2))):
        assert _t.symbol_to_atomic_num(cand) == RECOGNISED.get(cand, 0), cand


@pytest.mark.parametrize("symbol", ["Nb", "Tc", "Pr", "Pm", "Tm", "Po", "Ac", "Pa", "Np", "d", "CL", "cl",
                                    "", "Hee", " H", "H "])
def test_unrecognised_symbols(symbol):
    assert _t.symbol_to_atomic_num(symbol) == 0


def test_output_table_is_complete():
    ase_data = pytest.importorskip("ase.data")
    for z in range(1, 119):
        assert _t.atomic_num_to_symbol(z) == ase_data.chemical_symbols[z]
    assert _t.atomic_num_to_symbol(0) == "" and _t.atomic_num_to_symbol(119) == ""


@pytest.mark.parametrize("text, expected", [
    ("", ""), ("fe", "Fe"), ("FE", "Fe"), ("cL", "Cl"), ("h", "H"), ("1a", "1a"),
    ("ßa", "SSa"),            # full upper-case mapping lengthens
    ("ſi", "Si"),             # long s upper-cases to ASCII S
    ("xK", "Xk"),             # Kelvin sign lower-cases to ASCII k
    ("ÉCOLE", "École"),
    ("aİ", "Ai̇"),             # dotted capital I lower-cases to i + combining dot
])
def test_capitalize(text, expected):
    assert _t.capitalize(text) == expected


def test_capitalize_then_lookup():
    assert _t.symbol_to_atomic_num(_t.capitalize("FE")) == 26
    assert _t.symbol_to_atomic_num(_t.capitalize("ſi")) == 14


@pytest.mark.parametrize("name, z", [
    ("CA", 20), ("HG1", 80), ("NA", 11), ("CL", 17), ("HO", 67), ("CB", 6), ("OW", 8), ("HW1", 1),
    ("1HB", 1), ("C1A", 20), ("", 0), ("123", 0), ("X", 0), ("XE", 54), ("ZZ", 0), ("Q1", 0),
    ("cb", 6),              # case of the name does not matter
    ("ÅC", 0),              # non-ASCII letters count as letters (upper-case Å is unknown)
    ("1-ca", 20),
])
def test_element_from_atom_name(name, z):
    assert _t.element_from_atom_name(name) == z


@pytest.mark.parametrize("residue, name, z", [
    # Proteins, nucleic acids and water: the first letter is the element.
    ("ALA", "CA", 6), ("LEU", "CD1", 6), ("PHE", "CE1", 6), ("MET", "HG1", 1), ("ARG", "NE", 7),
    ("HIS", "HE1", 1), ("SER", "1HB", 1), ("HIE", "CA", 6), ("HSD", "HD1", 1), ("CYX", "SG", 16),
    ("NALA", "CA", 6), ("CGLY", "CA", 6), ("ACE", "CH3", 6), ("NME", "HH31", 1), ("NH2", "HN1", 1),
    ("DA", "C1'", 6), ("DT5", "H71", 1), ("U", "HO2'", 1), ("RG3", "N1", 7),
    ("HOH", "OW", 8), ("SOL", "HW1", 1), ("TIP3", "OH2", 8), ("tip3", "H1", 1), (" WAT ", "O", 8),
    ("SOL", "MW", 0),        # a virtual site has no element
    ("DOD", "D1", 1),
    # Ions, ligands, modified residues: the two-letter rule stands.
    ("CA", "CA", 20), ("NA", "NA", 11), ("CL", "CL", 17), ("MG", "MG", 12), ("ZN", "ZN", 30),
    ("MSE", "SE", 34), ("HEM", "FE", 26), ("LIG", "CL1", 17), ("", "CA", 20), ("ALAX", "CA", 20),
])
def test_element_from_atom_name_in_its_residue(residue, name, z):
    assert _t.element_from_atom_name_in_residue(name, residue) == z


@pytest.mark.parametrize("z, cov, vdw", [
    (1, 0.31, 1.20), (6, 0.76, 1.70), (7, 0.71, 1.55), (8, 0.66, 1.52), (17, 1.02, 1.75), (19, 2.03, 2.75),
    (26, 1.32, 2.04), (29, 1.32, 1.40), (53, 1.39, 1.50), (0, 0.77, 1.50), (2, 0.77, 1.50),
    (5, 0.84, 1.50), (14, 1.11, 1.50), (30, 1.22, 1.39), (31, 0.77, 1.50), (54, 0.77, 1.50), (255, 0.77, 1.50),
])
def test_radii(z, cov, vdw):
    assert _t.covalent_radius(z) == pytest.approx(cov, abs=1e-6)
    assert _t.vdw_radius(z) == pytest.approx(vdw, abs=1e-6)
