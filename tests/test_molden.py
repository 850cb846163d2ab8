"""Molden reader: [Atoms] units and elements, [GEOMETRIES] XYZ through the XYZ reader, skipped sections, errors."""
import time

import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

BOHR = np.float32(0.5291772)
NO_ATOMS = "Molden file contains no [Atoms] block with readable atoms"
NO_HEADER = "not a Molden file: no [Section] header found"

CO_ATOMS = "[Atoms] Angs\nC 1 6 0.0 0.0 0.0\nO 2 8 1.2 0.0 0.0\n"
CO_PATH = "2\nstep 1\nC 0 0 0\nO 1.25 0 0\n2\nstep 2\nC 0 0 0\nO 1.13 0 0\n"


def parse(text):
    s = zp.parse_molden(text)
    check_structure(s)
    return s


def assert_same_structure(a, b):
    """Every attribute of two results equal (the XYZ reader's answer passed through unchanged)."""
    for name in ("n_atoms", "n_frames", "heterogeneous", "warnings", "max_atoms"):
        assert getattr(a, name) == getattr(b, name), name
    for name in ("positions", "elements", "bonds", "bond_orders", "box_matrix", "frame_positions",
                 "frame_positions_flat", "frame_atom_offsets", "frame_elements", "frame_cells",
                 "frame_bond_offsets", "frame_bonds"):
        np.testing.assert_array_equal(getattr(a, name), getattr(b, name), err_msg=name)
    assert [(n, [v.tolist() for v in f]) for n, f in a.scalar_channels] == \
        [(n, [v.tolist() for v in f]) for n, f in b.scalar_channels]


# ---------------------------------------------------------------- [Atoms]

@pytest.mark.parametrize("option, factor", [
    ("AU", BOHR), ("au", BOHR), ("(AU)", BOHR), ("(a.u.)", BOHR), ("a.u.", BOHR), ("A.U", BOHR),
    ("Bohr", BOHR), ("BOHR", BOHR), ("((au))", BOHR), ("  (AU)  ", BOHR),
    ("Angs", 1), ("(Angs)", 1), ("Angstrom", 1), ("", 1), ("aux", 1), ("bohrs", 1), ("a u", 1),
])
def test_atoms_length_unit(option, factor):
    s = parse(f"[Molden Format]\n[Atoms] {option}\nC 1 6 1.0 -2.0 0.5\n")
    assert s.positions.tolist() == [[np.float32(1.0) * factor, np.float32(-2.0) * factor,
                                     np.float32(0.5) * factor]]


@pytest.mark.parametrize("line, z", [
    ("C 1 6 0 0 0", 6),
    ("X 1 6 0 0 0", 6),        # the number column decides over the name
    ("He 1 +2 0 0 0", 2),
    ("HE 1 0 0 0 0", 2),       # ghost centre: element from the name
    ("fe 1 200 0 0 0", 26),    # out of the table: from the name
    ("Cl 1 -17 0 0 0", 17),
    ("N 1 7.0 0 0 0", 7),      # not an integer: from the name
    ("Xx 1 0 0 0 0", 0),       # neither
    ("Ca1 1 0 0 0 0", 0),      # names are read as symbols, not guessed
    ("U 1 92 0 0 0 extra tokens 7", 92),  # tokens after z are ignored
    # Effective core potentials: some writers put the charge left after the
    # core in the number column; a symbol a core size above it names the atom.
    ("Cu 1 19 0 0 0", 29),     # ten-electron core
    ("PT 1 18 0 0 0", 78),     # 60
    ("I 1 7 0 0 0", 53),       # 46
    ("Ca 1 6 0 0 0", 6),       # 14 is no core size: the number decides
    ("O 1 1 0 0 0", 1),
])
def test_atom_element(line, z):
    assert parse(f"[Atoms] AU\n{line}\n").elements.tolist() == [z]


def test_unreadable_atom_lines_skipped():
    text = ("[Atoms] Angs\nC 1 6 0 0 0\nO 2 8 1,0 0 0\nN 3 7 0 0\n\n  \n[not a header\n"
            "H 4 1 1.09 0 0\nH 5 1 x 0 0\n")
    s = parse(text)
    assert s.elements.tolist() == [6, 1]
    assert s.positions.tolist() == [[0, 0, 0], [np.float32(1.09), 0, 0]]
    assert s.bonds.tolist() == [[0, 1]]
    assert s.n_frames == 0 and not s.box_matrix.any() and s.warnings == [] and s.scalar_channels == []


def test_several_atoms_sections_each_with_its_unit():
    s = parse("[Atoms] AU\nH 1 1 0 0 2.0\n[GTO]\n 1 0\n[Atoms] Angs\nH 2 1 0 0 0.32\n")
    assert s.elements.tolist() == [1, 1]
    assert s.positions[:, 2].tolist() == [np.float32(2.0) * BOHR, np.float32(0.32)]
    assert s.bonds.tolist() == [[0, 1]]


@pytest.mark.parametrize("text", [
    "[Molden Format]\r\n[Atoms] AU\r\nO 1 8 0 0 0\r\nH 2 1 1.8 0 0\r\n[GTO]\r\n",  # CRLF
    "  [Molden Format]\n\t[ ATOMS ]   (AU)  \nO 1 8 0 0 0\nH 2 1 1.8 0 0",          # padding, no final line feed
    "[Atoms] (AU)\nO 1 8 0 0 0\nH 2 1 1.8 0 0\n[MO]\nSym= [1]a\n",     # a "[" inside the orbitals
    "[Atoms]AU\nO 1 8 0 0 0\nH 2 1 1.8 0 0\n\n[5D]\n[MO]\n",
])
def test_header_layouts(text):
    s = parse(text)
    assert s.elements.tolist() == [8, 1]
    assert s.positions[1, 0] == np.float32(1.8) * BOHR


# ---------------------------------------------------------------- [GEOMETRIES]

@pytest.mark.parametrize("header", ["[GEOMETRIES] XYZ", "[geometries] xyz", "[ Geometries ]  Xyz"])
def test_geometry_history_is_read_by_the_xyz_reader(header):
    text = "[Molden Format]\n" + CO_ATOMS + f"{header}\n" + CO_PATH + "[GEOCONV]\nenergy\n -1.0\n -2.0\n"
    s = parse(text)
    assert_same_structure(s, zp.parse_xyz(CO_PATH))
    assert s.n_frames == 1 and s.positions[1, 0] == np.float32(1.25)  # the [Atoms] 1.2 is not used
    assert s.frame_positions.tolist() == [[0, 0, 0, np.float32(1.13), 0, 0]]


def test_geometry_history_keeps_cells_channels_and_warnings():
    path = ('2\nLattice="5 0 0 0 5 0 0 0 5" Properties=species:S:1:pos:R:3:q:R:1\nNa 0 0 0 1\nCl 2.8 0 0 -1\n'
            '1\nLattice="6 0 0 0 6 0 0 0 6" Properties=species:S:1:pos:R:3:q:R:1\nNa 0 0 0 1\n')
    s = parse("[GEOMETRIES] XYZ\n" + path)
    assert_same_structure(s, zp.parse_xyz(path))
    assert s.heterogeneous and s.warnings and s.box_matrix[0, 0] == 5


def test_geometry_sections_are_joined():
    first, second = CO_PATH.split("2\nstep 2\n")
    s = parse(f"[GEOMETRIES] XYZ\n{first}[GEOMETRIES] ZMAT\nC\nO 1 1.2\n[GEOMETRIES] XYZ\r\n2\r\nstep 2\r\n{second}")
    assert_same_structure(s, zp.parse_xyz(CO_PATH))


@pytest.mark.parametrize("history", [
    "two\nbad count\nC 0 0 0\n",                  # the XYZ reader rejects it
    "2\nstep\nC 0 0 0\nO 1.2 0\n",                # short atom line: rejected
    "0\n\n",                                      # accepted, but holds no atom
    "0\n\n0\n\n",
    "",                                           # empty body
])
def test_unusable_history_falls_back_to_atoms(history):
    s = parse("[Atoms] Angs\nC 1 6 0 0 0\nO 2 8 1.2 0 0\n[GEOMETRIES] XYZ\n" + history)
    assert s.n_atoms == 2 and s.n_frames == 0 and s.positions[1, 0] == np.float32(1.2)
    assert s.bonds.tolist() == [[0, 1]]
    with pytest.raises(ValueError) as err:
        zp.parse_molden("[Molden Format]\n[GEOMETRIES] XYZ\n" + history)
    assert str(err.value) == NO_ATOMS


def test_zmat_history_is_skipped():
    s = parse("[GEOMETRIES] ZMAT\n2\nx\nC 0 0 0\nO 9 0 0\n" + CO_ATOMS)
    assert s.n_frames == 0 and s.positions[1, 0] == np.float32(1.2)


# ---------------------------------------------------------------- errors

@pytest.mark.parametrize("text, message", [
    ("", NO_HEADER),
    ("C 1 6 0 0 0\nO 2 8 1.2 0 0\n", NO_HEADER),
    ("no [section] here\n x [Atoms]\n[no close\n", NO_HEADER),
    ("[Molden Format]\n[GTO]\n 1 0\n[MO]\n Sym= 1a\n", NO_ATOMS),
    ("[Atoms] AU\nC 1 6 0 0\n", NO_ATOMS),
    ("[]\n", NO_ATOMS),
])
def test_errors(text, message):
    with pytest.raises(ValueError) as err:
        zp.parse_molden(text)
    assert str(err.value) == message


def test_skipping_large_sections_is_linear():
    # The orbitals make up nearly all of a real file, some lines with "["
    # that open no section; four times the lines must cost about four times
    # as much, never sixteen.
    def cpu_seconds(n):
        mo = "".join(f" Sym= {k}a [x\n Ene= -0.1\n Spin= Alpha\n   {k}   0.5 [[[[[[\n" for k in range(n))
        text = "[Molden Format]\n" + CO_ATOMS + "[MO]\n" + mo + ("[" * n) + "\n"
        best = float("inf")
        for _ in range(3):
            t0 = time.process_time()
            s = zp.parse_molden(text)
            best = min(best, time.process_time() - t0)
        assert s.n_atoms == 2
        return best

    small, large = cpu_seconds(20000), cpu_seconds(80000)
    assert large < 8 * small + 0.02
