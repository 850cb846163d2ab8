"""AMBER prmtop and inpcrd / rst7: sections, elements, bond triples, boxes,
fixed-column coordinates, restarts, errors and huge counts."""
import numpy as np
import pytest

import zerith_parser as zp
from capped import assert_fails_promptly
from fixtures import amber as fx
from invariants import check_structure


def prmtop(*sections, natom=3, version=True):
    """A topology from (flag, data) pairs, after a POINTERS section with NATOM."""
    parts = ["%VERSION  VERSION_STAMP = V0001.000\n"] if version else []
    if natom is not None:
        parts.append(f"%FLAG POINTERS\n%FORMAT(10I8)\n{natom:8d}{0:8d}\n")
    for flag, data in sections:
        parts.append(f"%FLAG {flag}\n%FORMAT(10I8)\n{data}\n")
    return "".join(parts)


def inpcrd(values, natom=3, title="TITLE", per_line=6):
    """Coordinates in the 6F12.7 layout of the AMBER tools (velocities and
    box, when given, must start on lines of their own)."""
    values = list(values)
    lines = [title, f"{natom:6d}"]
    for k in range(0, len(values), per_line):
        lines.append("".join(f"{v:12.7f}" for v in values[k:k + per_line]))
    return "\n".join(lines) + "\n"


def angles_of(m):
    a, b, c = (np.asarray(v, dtype=np.float64) for v in m)

    def angle(u, v):
        return np.degrees(np.arccos(u @ v / np.linalg.norm(u) / np.linalg.norm(v)))
    return angle(b, c), angle(a, c), angle(a, b)


# ---------------------------------------------------------------- topology


def test_water_topology():
    s = zp.parse_prmtop(fx.WATER)
    check_structure(s)
    assert s.n_atoms == 3 and s.n_frames == 0
    assert s.elements.tolist() == [8, 1, 1]
    # Triples (0, 3, 1), (0, 6, 1), (3, 6, 2): offsets are three times the index.
    assert s.bonds.tolist() == [[0, 1], [0, 2], [1, 2]]
    assert s.bond_orders.tolist() == [1, 1, 1]
    assert not s.positions.any()
    assert s.box_matrix.tolist() == [[20, 0, 0], [0, 20, 0], [0, 0, 20]]


def test_old_topology_takes_elements_from_names_and_bonds_with_hydrogen_first():
    s = zp.parse_prmtop(fx.ETHANE_OLD)
    assert s.elements.tolist() == [6, 1, 1, 1, 6, 1, 1, 1]
    assert s.bonds.tolist() == [[0, 1], [0, 2], [0, 3], [4, 5], [4, 6], [4, 7], [0, 4]]
    assert not s.box_matrix.any()


@pytest.mark.parametrize("names, natom, expected", [
    ("CA  CB  HG1 OW  ", 4, [20, 6, 80, 8]),       # the two-letter symbol wins when it is known
    ("N   H1  H2  H3  CA  HA  ", 3, [7, 1, 1]),    # names beyond NATOM are not read
    ("N   H1  ", 4, [7, 1, 0, 0]),                 # missing names give 0
    ("C1  \n    \nO2  ", 2, [6, 8]),               # blank fields are dropped
    ("abc\u00e9xxxNA  ", 1, [11]),                # fields cutting a character count as empty
])
def test_elements_from_names(names, natom, expected):
    s = zp.parse_prmtop(f"%FLAG POINTERS\n%FORMAT(10I8)\n{natom:8d}\n%FLAG ATOM_NAME\n%FORMAT(20a4)\n{names}\n")
    assert s.elements.tolist() == expected


@pytest.mark.parametrize("labels, pointers, expected", [
    ("ALA CA  ", "1 4", [6, 6, 1, 20]),         # CA, CB, HG1 of alanine, then a calcium ion
    ("CA  ALA ", "1 2", [20, 6, 1, 6]),         # the ion first
    ("WAT ", "1", [6, 6, 1, 6]),                # any standard residue: first letter
    ("LIG ", "1", [20, 6, 80, 20]),             # a ligand keeps the two-letter rule
    ("ALA ", "2", [20, 6, 1, 6]),               # atoms before the first residue belong to none
    ("", "", [20, 6, 80, 20]),                  # no residue sections: names alone
])
def test_elements_from_names_follow_their_residues(labels, pointers, expected):
    s = zp.parse_prmtop("%FLAG POINTERS\n%FORMAT(10I8)\n       4\n%FLAG ATOM_NAME\n%FORMAT(20a4)\nCA  CB  HG1 CA  \n"
                        f"%FLAG RESIDUE_LABEL\n%FORMAT(20a4)\n{labels}\n"
                        f"%FLAG RESIDUE_POINTER\n%FORMAT(10I8)\n{pointers}\n")
    assert s.elements.tolist() == expected


@pytest.mark.parametrize("numbers, expected", [
    ("8 1 1", [8, 1, 1]),
    ("-1 0 300", [0, 0, 255]),     # extra points, dummies, out of range
    ("6", [6, 0, 0]),              # short list padded
    ("6 7 8 9 10", [6, 7, 8]),     # long list cut
    ("", [0, 0, 0]),               # present but empty: names are not consulted
])
def test_atomic_numbers(numbers, expected):
    s = zp.parse_prmtop(prmtop(("ATOM_NAME", "C   N   O   "), ("ATOMIC_NUMBER", numbers)))
    assert s.elements.tolist() == expected
    check_structure(s)


@pytest.mark.parametrize("with_h, without_h, expected", [
    ("0 3 1", "", [[0, 1]]),
    ("3 0 1", "", [[1, 0]]),                        # kept in file order
    ("0 3 1 0 3 1", "", [[0, 1], [0, 1]]),          # not de-duplicated
    ("0 3 1 6", "", [[0, 1]]),                      # incomplete triple ignored
    ("-3 3 1 0 9 1 0 6 1", "", [[0, 2]]),           # negative and out-of-range atoms skipped
    ("4 8 1", "3 6 1", [[1, 2], [1, 2]]),           # integer division by three
    ("", "0 6 1\n 3 6 1", [[0, 2], [1, 2]]),
])
def test_bond_triples(with_h, without_h, expected):
    s = zp.parse_prmtop(prmtop(("BONDS_INC_HYDROGEN", with_h), ("BONDS_WITHOUT_HYDROGEN", without_h)))
    assert s.bonds.tolist() == expected


def test_box_right_angles_are_diagonal():
    s = zp.parse_prmtop(prmtop(("BOX_DIMENSIONS", "90.0 30.5 31.5 32.5")))
    assert s.box_matrix.tolist() == [[30.5, 0, 0], [0, 31.5, 0], [0, 0, 32.5]]


def test_truncated_octahedron_box_takes_one_angle_for_all_three():
    s = zp.parse_prmtop(prmtop(("BOX_DIMENSIONS", "1.09471219E+02 4.0E+01 4.0E+01 4.0E+01")))
    np.testing.assert_allclose(np.linalg.norm(s.box_matrix, axis=1), [40, 40, 40], rtol=1e-6)
    np.testing.assert_allclose(angles_of(s.box_matrix), [109.4712190] * 3, atol=1e-3)


@pytest.mark.parametrize("box", ["90 10 10", "90 10 10 10 10", "90 0 10 10", "90 10 -1 10", "x y z w"])
def test_unusable_boxes_are_passed_over(box):
    assert not zp.parse_prmtop(prmtop(("BOX_DIMENSIONS", box))).box_matrix.any()


def test_sectioning():
    text = ("%VERSION line and text before the first flag are dropped\n"
            "%FLAG POINTERS\n%COMMENT a comment between flag and format\n%FORMAT(10I8)\n       2\n"
            "%FLAG ATOMIC_NUMBER\n%FORMAT(10I8)\n       6       6\n"
            "%FLAG ATOMIC_NUMBER\n%FORMAT(10I8)\n       7       8\n"      # a repeated flag keeps its later data
            "%FLAG BONDS_INC_HYDROGEN\n       0       3       1\n"         # no %FORMAT line: no data
            "%FLAG  BONDS_WITHOUT_HYDROGEN  \n%FORMAT(10I8)\n       3       0       1\n")
    for t in (text, text.replace("\n", "\r\n")):
        s = zp.parse_prmtop(t)
        assert s.elements.tolist() == [7, 8]
        assert s.bonds.tolist() == [[1, 0]]


@pytest.mark.parametrize("text, message", [
    ("", "POINTERS missing NATOM"),
    (prmtop(natom=None), "POINTERS missing NATOM"),
    ("%FLAG POINTERS\n%FORMAT(10I8)\n\n", "POINTERS missing NATOM"),
    (prmtop(natom=0), "NATOM is 0 in prmtop"),
    (prmtop(natom=-5), "NATOM is negative in prmtop: -5"),
    ("%FLAG POINTERS\n%FORMAT(10I8)\n       3      1x\n", 'amber: cannot parse integer "1x"'),
    ("%FLAG POINTERS\n%FORMAT(10I8)\n       3 \"\\\x01\n", 'amber: cannot parse integer "\\"\\\\\\u{1}"'),
    (prmtop(("ATOMIC_NUMBER", "8 1 H")), 'amber: cannot parse integer "H"'),
    (prmtop(("RESIDUE_POINTER", "1 2.5")), 'amber: cannot parse integer "2.5"'),
    (prmtop(("BONDS_INC_HYDROGEN", "0 3 ++1")), 'amber: cannot parse integer "++1"'),
    (prmtop(("BONDS_WITHOUT_HYDROGEN", "0 3 1 0 3 -")), 'amber: cannot parse integer "-"'),
    # The count is refused before the atoms are allocated.
    (prmtop(natom=10 ** 15), "NATOM=1000000000000000 in prmtop is more than its"),
])
def test_topology_errors(text, message):
    with pytest.raises(ValueError) as e:
        zp.parse_prmtop(text)
    assert str(e.value).startswith(message)


def test_signed_integers_read():
    s = zp.parse_prmtop("%FLAG POINTERS\n%FORMAT(10I8)\n      +3\n%FLAG ATOMIC_NUMBER\n%FORMAT(10I8)\n+6 +7 -0\n")
    assert s.elements.tolist() == [6, 7, 0]


# ---------------------------------------------------------------- coordinates


def test_water_coordinates():
    s = zp.parse_amber(fx.WATER, fx.WATER_INPCRD)
    check_structure(s)
    np.testing.assert_array_equal(s.positions, np.float32([[0, 0, 0.1173], [0, 0.7572, -0.4692],
                                                           [0, -0.7572, -0.4692]]))
    assert s.bonds.tolist() == [[0, 1], [0, 2], [1, 2]]
    assert s.box_matrix.tolist() == [[20, 0, 0], [0, 20, 0], [0, 0, 20]]  # the topology's


def test_restart_with_velocities_takes_its_own_box():
    # After a constant-pressure run the restart's box is the current one.
    s = zp.parse_amber(fx.WATER, fx.WATER_RST7)
    np.testing.assert_array_equal(s.positions[1], np.float32([0, 0.7572, -0.4692]))
    np.testing.assert_array_equal(s.box_matrix, np.diag(np.float32([19.5, 19.6, 19.7])))


XYZ = [0.0, 0.0, 0.1173, 0.0, 0.7572, -0.4692, 0.0, -0.7572, -0.4692]
VEL = [0.5] * 9


@pytest.mark.parametrize("values, box", [
    (XYZ, "topology"),
    (XYZ + [25, 26, 27, 90, 90, 90], [25, 26, 27]),
    (XYZ + VEL, "topology"),
    (XYZ + VEL + [25, 26, 27, 90, 90, 90], [25, 26, 27]),
    (XYZ + [7.5], "topology"),                           # other counts: extra numbers ignored
    (XYZ + [0, 26, 27, 90, 90, 90], "topology"),         # a zero length is no box
])
def test_coordinates_velocities_and_box(values, box):
    text = inpcrd(values[:9]) + "".join(f"{v:12.7f}" for v in values[9:15]) + "\n" + \
        "".join(f"{v:12.7f}" for v in values[15:]) + "\n"
    s = zp.parse_amber(fx.WATER, text)
    np.testing.assert_array_equal(s.positions.ravel(), np.float32(XYZ))
    expected = np.diag([20.0] * 3) if box == "topology" else np.diag(box)
    np.testing.assert_array_equal(s.box_matrix, expected)


def test_truncated_octahedron_box_line():
    s = zp.parse_amber(fx.WATER, inpcrd(XYZ + [40, 40, 40, 109.4712190, 109.4712190, 109.4712190]))
    np.testing.assert_allclose(angles_of(s.box_matrix), [109.4712190] * 3, atol=1e-3)


def test_full_width_fields_are_read_in_their_columns():
    # Values that fill all twelve columns touch their neighbours; every atom
    # must keep its own numbers, and the box after them still counts.
    xyz = [-100.1234567, -200.7654321, 1.0, -300.5, -400.25, -500.125, 7.0, 8.0, -999.9999999]
    vel = [-1.1234567] * 9
    text = inpcrd(xyz + vel + [31, 32, 33, 90, 90, 90])
    assert "-100.1234567-200.7654321" in text
    s = zp.parse_amber(fx.WATER, text)
    np.testing.assert_array_equal(s.positions.ravel(), np.float32(xyz))
    np.testing.assert_array_equal(s.box_matrix, np.diag(np.float32([31, 32, 33])))


def test_free_format_lines_are_read_at_white_space():
    text = "title\n3\n0 0 0.1173 0 0.7572\n-0.4692 0 -0.7572 -0.4692\n 30 30 30 90 90 90\n"
    s = zp.parse_amber(fx.WATER, text)
    np.testing.assert_array_equal(s.positions.ravel(), np.float32(XYZ))
    assert s.box_matrix[0, 0] == 30


def test_overflowed_field_in_velocities_keeps_positions_and_drops_the_box():
    # Fortran writes asterisks when a value does not fit its field; past the
    # coordinates that only makes the rest of the file untrustworthy.
    vel = "".join(f"{v:12.7f}" for v in VEL[:6]) + "\n" + "************" + "".join(
        f"{v:12.7f}" for v in VEL[7:]) + "\n"
    text = inpcrd(XYZ) + vel + "".join(f"{v:12.7f}" for v in [25, 26, 27, 90, 90, 90]) + "\n"
    s = zp.parse_amber(fx.WATER, text)
    np.testing.assert_array_equal(s.positions.ravel(), np.float32(XYZ))
    assert s.box_matrix[0, 0] == 20


@pytest.mark.parametrize("text, message", [
    ("", "inpcrd: missing title line"),
    ("title\n", "inpcrd: missing NATOM line"),
    ("title\n   \n", "inpcrd: empty NATOM line"),
    ("title\n-3\n", "inpcrd: cannot parse NATOM"),
    ("title\nthree\n", "inpcrd: cannot parse NATOM"),
    ("title\n     4  0.0\n", "inpcrd NATOM=4 but topology has 3"),
    ("title\n+3\n   1.0000000   2.0000000\n", "inpcrd: expected 9 coordinate values but got 2"),
    # An unreadable field among the coordinates would shift every later atom.
    ("title\n3\n   0.0000000************   0.1173000   0.0000000   0.7572000  -0.4692000\n"
     "   0.0000000  -0.7572000  -0.4692000\n" + "   0.5000000" * 9 + "\n",
     'inpcrd: cannot read coordinate "************" on line 3'),
])


def test_coordinate_errors(text, message):
    with pytest.raises(ValueError, match="^" + message.replace("*", r"\*").replace("+", r"\+")):
        zp.parse_amber(fx.WATER, text)


def test_topology_error_comes_first():
    with pytest.raises(ValueError, match="^NATOM is 0 in prmtop$"):
        zp.parse_amber(prmtop(natom=0), "")


def test_prmtop_alone_puts_atoms_at_the_origin():
    s = zp.parse_prmtop(fx.WATER)
    assert s.positions.shape == (3, 3) and not s.positions.any()


@pytest.mark.parametrize("prmtop_text, inpcrd_text", fx.PAIRS)
def test_pairs_cut_at_every_line(prmtop_text, inpcrd_text):
    for cut_prmtop in (False, True):
        source = prmtop_text if cut_prmtop else inpcrd_text
        lines = source.split("\n")
        for k in range(len(lines) + 1):
            cut = "\n".join(lines[:k])
            try:
                s = zp.parse_amber(cut, inpcrd_text) if cut_prmtop else zp.parse_amber(prmtop_text, cut)
            except ValueError:
                continue
            check_structure(s)


@pytest.mark.parametrize("call", [
    "zp.parse_prmtop('%FLAG POINTERS\\n%FORMAT(10I8)\\n1000000000000000\\n')",
    "zp.parse_prmtop('%FLAG POINTERS\\n%FORMAT(10I8)\\n' + str(2**63 - 1) + '\\n')",
    "zp.parse_amber('%FLAG POINTERS\\n%FORMAT(10I8)\\n1000000000000000\\n', 't\\n1000000000000000\\n')",
    # A claim the topology can hold, with an inpcrd far too short for it.
    "zp.parse_amber('%FLAG POINTERS\\n%FORMAT(10I8)\\n 9000000\\n' + ' ' * 9000000, 't\\n9000000\\n1.0\\n')",
])
def test_huge_counts_fail_promptly(call):
    assert_fails_promptly(call)
