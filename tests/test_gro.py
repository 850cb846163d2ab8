"""GRO reader: frame blocks, field widths, boxes, multi-frame files and errors."""
import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

f32 = np.float32


def atom_line(i, name, x, y, z, width=8, decimals=3, res="SOL", tail=""):
    return (f"{(i // 3 + 1) % 100000:5d}{res:<5}{name:>5}{(i + 1) % 100000:5d}"
            f"{x:{width}.{decimals}f}{y:{width}.{decimals}f}{z:{width}.{decimals}f}{tail}")


WATER = [atom_line(0, "OW", 1.0, 1.0, 1.0), atom_line(1, "HW1", 1.1, 1.0, 1.0), atom_line(2, "HW2", 1.0, 1.1, 1.0)]


def gro(atoms, box="   2.50000   2.50000   2.50000", title="water"):
    return "\n".join([title, f"{len(atoms):5d}", *atoms, box]) + "\n"


def parse(text):
    s = zp.parse_gro(text)
    check_structure(s)
    return s


def expect_error(text, message):
    with pytest.raises(ValueError) as e:
        zp.parse_gro(text)
    assert str(e.value) == message


def nm(text):
    """A coordinate field as the reader must return it: float32 nm times 10."""
    return f32(text) * f32(10)


def test_water():
    s = parse(gro(WATER))
    assert s.n_atoms == 3 and s.n_frames == 0 and not s.heterogeneous
    assert s.positions.tolist() == [[nm("1.000")] * 3, [nm("1.100"), nm("1.000"), nm("1.000")],
                                    [nm("1.000"), nm("1.100"), nm("1.000")]]
    assert s.elements.tolist() == [8, 1, 1]
    assert {tuple(b) for b in s.bonds.tolist()} == {(0, 1), (0, 2)}  # O-H 1.0 A, H-H 1.41 A
    assert np.array_equal(s.box_matrix, np.diag([f32(25)] * 3))
    assert s.warnings == [] and s.symmetry_ops == [] and not s.box_origin.any()


def test_zero_atoms():
    s = parse("empty\n0\n   1.0 2.0 3.0\n")
    assert s.n_atoms == 0 and s.bonds.shape == (0, 2)
    assert np.diag(s.box_matrix).tolist() == [10, 20, 30]


@pytest.mark.parametrize("width, decimals", [(8, 3), (10, 5), (12, 7), (9, 4)])
def test_field_width_follows_decimal_points(width, decimals):
    atoms = [atom_line(0, "CA", 1.23456789, -2.5, 10.0, width, decimals, res="LIG"),
             atom_line(1, "CB", 0.12345678, 0.25, -0.125, width, decimals, res="LIG",
                       tail="  0.1234  0.2345  0.3456")]
    s = parse(gro(atoms))
    want = [[nm(f"{v:.{decimals}f}") for v in row] for row in ([1.23456789, -2.5, 10.0],
                                                               [0.12345678, 0.25, -0.125])]
    assert s.positions.tolist() == want
    assert s.elements.tolist() == [20, 6]  # CA is calcium in a residue that is no standard one


@pytest.mark.parametrize("res, name, z", [
    ("ALA", "CA", 6), ("MET", "HG1", 1), ("LEU", "CD1", 6), ("ARG", "NE", 7), ("HIS", "HE1", 1),
    ("SOL", "MW", 0), ("NA", "NA", 11), ("CL", "CL", 17), ("CA", "CA", 20), ("MSE", "SE", 34),
])
def test_element_follows_the_residue(res, name, z):
    assert parse(gro([atom_line(0, name, 1.0, 1.0, 1.0, res=res)])).elements.tolist() == [z]


def test_inconsistent_decimal_spacing():
    line = "    1SOL     OW    1   1.000   1.000    1.000"  # dots 8 then 9 bytes apart
    expect_error(gro([line]), "inconsistent decimal-point spacing in GRO coordinates (8 vs 9 columns)")


@pytest.mark.parametrize("line, message", [
    ("    1SOL     OW    1   1.000   1.000", "GRO atom line 1 too short"),                  # two dots: w = 8
    ("    1SOL     OW    1   1.000   1.000   1,000", "bad z coord at atom 1"),
    ("    1SOL     OW    1   1.000   x.000   1.000", "bad y coord at atom 1"),
    ("    1SOL     OW    1   1.000   1.000        ", "bad z coord at atom 1"),
    ("    1SOL     OW    1                        ", "bad x coord at atom 1"),
    ("    1SOL     OW    1   1,000   1.000   1.000", "bad x coord at atom 1"),
])
def test_atom_line_errors(line, message):
    expect_error(gro([line]), message)


def test_second_atom_line_errors_name_it():
    expect_error(gro([WATER[0], WATER[1][:40]]), "GRO atom line 2 too short")


@pytest.mark.parametrize("tail", ["", "  0.1000 -0.2000  0.3000", "  0.10", "  junk and more", "\tvelocities"])
def test_velocities_and_trailing_columns_ignored(tail):
    s = parse(gro([atom_line(0, "OW", 1, 2, 3, tail=tail)]))
    assert s.positions.tolist() == [[10, 20, 30]]


def test_atom_line_of_exact_length():
    line = atom_line(0, "OW", 1, 2, 3)
    assert len(line) == 44
    assert parse(gro([line])).n_atoms == 1


@pytest.mark.parametrize("box, cell", [
    ("2.5 2.5 2.5", [25, 0, 0, 0, 25, 0, 0, 0, 25]),
    ("1 2 3 4 5", [10, 0, 0, 0, 20, 0, 0, 0, 30]),                       # 3 to 8 numbers: diagonal
    # v1(x) v2(y) v3(z) v1(y) v1(z) v2(x) v2(z) v3(x) v3(y)
    ("1 2 3 0.1 0.2 0.3 0.4 0.5 0.6", [10, 1, 2, 3, 20, 4, 5, 6, 30]),
    ("1 2 3 0.1 0.2 0.3 0.4 0.5 0.6 99", [10, 1, 2, 3, 20, 4, 5, 6, 30]),
    ("junk 1 x 2 3", [10, 0, 0, 0, 20, 0, 0, 0, 30]),                    # unreadable pieces dropped
])
def test_box_line(box, cell):
    s = parse(gro(WATER, box=box))
    assert s.box_matrix.ravel().tolist() == [float(nm(str(v / 10))) if v else 0.0 for v in cell]


@pytest.mark.parametrize("box", ["", "1.0 2.0", "no box here"])
def test_box_with_fewer_than_three_numbers_is_absent(box):
    assert not parse(gro(WATER, box=box)).box_matrix.any()


def frames(*boxes, atoms=WATER, shift=0.5):
    out = []
    for k, box in enumerate(boxes):
        moved = [atom_line(i, n, 1 + k * shift, 1, 1) for i, n in enumerate(("OW", "HW1", "HW2"))][:len(atoms)]
        out.append(gro(moved, box=box, title=f"frame {k}"))
    return "".join(out)


def test_uniform_frames():
    s = parse(frames("2.5 2.5 2.5", "2.5 2.5 2.5", "2.5 2.5 2.5"))
    assert s.n_frames == 2 and not s.heterogeneous
    assert s.frame_positions[:, 0].tolist() == [nm("1.500"), nm("2.000")]


def test_varying_box_is_heterogeneous():
    s = parse(frames("2.5 2.5 2.5", "2.5 2.5 2.5", "2.5 2.6 2.5", "x"))
    assert s.heterogeneous and s.n_frames == 3 and s.max_atoms == 3
    assert s.frame_atom_offsets.tolist() == [0, 3, 6, 9]
    cells = s.frame_cells.reshape(-1, 3, 3)
    assert np.diag(cells[0]).tolist() == [25, 25, 25]
    assert np.diag(cells[1]).tolist() == [25, float(nm("2.6")), 25]
    assert not cells[2].any()  # a frame without a box
    assert s.frame_elements.size == 0 and s.frame_bonds.size == 0 and s.frame_bond_offsets.size == 0
    assert s.frame_positions_flat.reshape(-1, 3)[::3, 0].tolist() == [nm("1.500"), nm("2.000"), nm("2.500")]


def test_nan_box_differs_from_itself():
    s = parse(frames("nan 1 1", "nan 1 1"))
    assert s.heterogeneous and s.frame_cells.size == 9


def test_absent_box_in_first_frame_only():
    s = parse(frames("", "1 1 1"))
    assert s.heterogeneous and not s.box_matrix.any() and s.frame_cells.tolist()[0] == 10


def test_blank_title_does_not_end_the_file():
    s = parse(gro(WATER) + gro(WATER, title=""))
    assert s.n_frames == 1


@pytest.mark.parametrize("tail", ["\n", "\n\n   \n", "  \t\n\n"])
def test_trailing_blank_lines(tail):
    assert parse(gro(WATER) + tail).n_frames == 0


@pytest.mark.parametrize("tail, line", [
    ("junk\n", 7),
    ("\n\njunk\n", 7),                        # the block starts right after the box line
    ("title\n3\n", 7),
    ("title\nthree\nx\n", 7),
    ("title\n3\n" + "\n".join(WATER) + "\n", 7),    # no box line
])
def test_trailing_partial_block(tail, line):
    expect_error(gro(WATER) + tail, f"GRO file has a trailing partial frame block starting at line {line}")


def test_frame_atom_count_mismatch():
    expect_error(gro(WATER) + gro(WATER[:2]), "GRO frame 2 has 2 atoms but frame 1 has 3")


def test_errors_in_later_frames_are_prefixed():
    bad = WATER[:2] + [WATER[2][:30]]
    expect_error(gro(WATER) + gro(WATER) + gro(bad), "GRO frame 3: GRO atom line 3 too short")
    bad = [WATER[0].replace("1.000", "1.0000", 1)[:44]] + WATER[1:]
    expect_error(gro(WATER) + gro(bad), "GRO frame 2: inconsistent decimal-point spacing in GRO coordinates "
                                        "(9 vs 8 columns)")


@pytest.mark.parametrize("text, message", [
    ("", "GRO file too short"),
    ("title\n3\n", "GRO file too short"),
    ("title\n-1\nbox\n", "cannot parse atom count in GRO"),
    ("title\n3 atoms\nbox\n", "cannot parse atom count in GRO"),
    ("title\n\nbox\n", "cannot parse atom count in GRO"),
    ("title\n99999999999999999999999\nbox\n", "cannot parse atom count in GRO"),
    ("title\n+2\n" + WATER[0] + "\nbox\n", "GRO file has 4 lines but expected at least 5"),
    ("title\n18446744073709551615\nbox\n",
     "GRO file has 3 lines but expected at least 18446744073709551618"),
])
def test_file_errors(text, message):
    expect_error(text, message)


def test_count_with_spaces_and_plus():
    assert parse(gro(WATER).replace("    3\n", " +3 \n", 1)).n_atoms == 3


@pytest.mark.parametrize("column", [5, 10, 15, 20])
def test_multibyte_character_across_a_column_boundary(column):
    line = WATER[0]
    cut = line[:column - 1] + "é" + line[column + 1:]  # é takes bytes column-1 and column
    assert len(cut.encode()) == len(line)
    expect_error(gro([cut] + WATER[1:]), f"GRO atom line 1 has a multi-byte character across byte {column}")


def test_multibyte_characters_inside_columns_are_fine():
    # Whole characters between the boundaries: residue name "SOé", atom name "Oé".
    line = "    1SOé   Oé    1   1.000   1.000   1.000"
    assert len(line.encode()) == 44
    s = parse(gro([line], title="tïtle ✓"))
    assert s.n_atoms == 1 and s.elements.tolist() == [8]  # "Oé" is no symbol, "O" is
