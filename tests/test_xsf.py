"""XSF / AXSF reader: periodicity keywords, cells, PRIMCOORD and ATOMS blocks,
animations with changing cells or atoms, ghost atoms, data grids, errors."""
import numpy as np
import pytest

import zerith_parser as zp
from capped import assert_fails_promptly
from invariants import check_structure

f32 = np.float32
CELL = "PRIMVEC\n 4 0 0\n 0 5 0\n 0 0 6\n"


def parse(text):
    s = zp.parse_xsf(text)
    check_structure(s)
    return s


def expect_error(text, message):
    with pytest.raises(ValueError) as e:
        zp.parse_xsf(text)
    assert str(e.value) == message


def test_crystal_takes_the_primitive_cell():
    text = ("CRYSTAL\nPRIMVEC\n 0 2.7 2.7\n 2.7 0 2.7\n 2.7 2.7 0\nCONVVEC\n 5.4 0 0\n 0 5.4 0\n 0 0 5.4\n"
            "PRIMCOORD\n 2 1\n 14 0 0 0\n Si 1.35 1.35 1.35\n")
    s = parse(text)
    assert s.box_matrix.tolist() == [[0, f32(2.7), f32(2.7)], [f32(2.7), 0, f32(2.7)], [f32(2.7), f32(2.7), 0]]
    assert s.elements.tolist() == [14, 14] and s.positions[1].tolist() == [f32(1.35)] * 3
    assert s.bonds.tolist() == [[0, 1]]  # Si-Si 2.34 A
    assert s.n_frames == 0 and not s.heterogeneous and s.warnings == [] and s.scalar_channels == []


@pytest.mark.parametrize("periodicity", ["MOLECULE", "molecule", "POLYMER", "SLAB", ""])
def test_atoms_without_cell(periodicity):
    s = parse(f"{periodicity}\nATOMS\n 8 0 0 0.12\n 1 0 0.76 -0.48\n H 0 -0.76 -0.48\n")
    assert s.n_atoms == 3 and not s.box_matrix.any()
    assert s.elements.tolist() == [8, 1, 1] and s.positions[2].tolist() == [0, f32(-0.76), f32(-0.48)]


@pytest.mark.parametrize("token, element", [
    ("Fe", 26), ("26", 26), ("FE", 26), ("fe", 26), ("+26", 26), ("0", 0), ("300", 255), ("Xx", 0),
    ("2147483648", 0),  # no 32-bit number, no symbol either
])
def test_atom_line_element(token, element):
    s = parse(f"ATOMS\n{token} 1 2 3\n")
    assert s.elements.tolist() == [element] and s.positions.tolist() == [[1, 2, 3]] and s.warnings == []


def test_ghost_atoms_warned_once_with_their_count():
    s = parse("ATOMS\n-1 0 0 0\n 6 1.5 0 0\nATOMS\n-3 0 0 0\n 6 1.5 0 0\n")
    assert s.elements.tolist() == [0, 6]
    assert s.warnings == ["2 ghost/dummy atoms (negative atomic numbers) kept as element 0"]


def test_one_ghost():
    assert parse("ATOMS\n-1 0 0 0\n").warnings == ["1 ghost/dummy atoms (negative atomic numbers) kept as element 0"]


@pytest.mark.parametrize("line", ["6 1 2 3 0.1 0.2 0.3", "6 1 2 3 # a comment", "6\t1 2 3 junk", "C 1 2 3#x"])
def test_forces_and_comments_after_coordinates(line):
    assert parse(f"ATOMS\n{line}\n").positions.tolist() == [[1, 2, 3]]


def test_comments_and_blank_lines_everywhere():
    text = ("# header comment\nCRYSTAL # 3D\n\nPRIMVEC # cell\n 4 0 0 # a\n\n   \n 0 5 0\n# c next\n 0 0 6\n"
            "PRIMCOORD 1 # step\n\n 2 1 # count\n 6 0 0 0\n  \t\n # nothing\n 6 1.5 0 0\n")
    s = parse(text)
    assert np.diag(s.box_matrix).tolist() == [4, 5, 6] and s.n_atoms == 2


def test_primcoord_count_with_plus_and_extra_tokens():
    assert parse("PRIMCOORD\n +2 1\n6 0 0 0\n6 1.5 0 0\n").n_atoms == 2


def test_atoms_block_ends_at_next_keyword():
    s = parse(CELL + "ATOMS\n6 0 0 0\n6 1.5 0 0\nPRIMVEC\n 8 0 0\n 0 8 0\n 0 0 8\nATOMS\n6 0 0 0\n6 1.5 0 0\n")
    assert s.n_frames == 1 and s.heterogeneous
    assert np.diag(s.frame_cells.reshape(3, 3)).tolist() == [8, 8, 8]


def animation(cells, counts=(2, 2, 2), elements=None):
    out = ["ANIMSTEPS 3\nCRYSTAL\n"]
    for k, n in enumerate(counts):
        if k < len(cells) and cells[k] is not None:
            a = cells[k]
            out.append(f"PRIMVEC {k + 1}\n {a} 0 0\n 0 {a} 0\n 0 0 {a}\n")
        el = (elements or {}).get(k, "6")
        out.append(f"PRIMCOORD {k + 1}\n {n} 1\n" + "".join(f" {el} {1.5 * i} {k / 10} 0\n" for i in range(n)))
    return "".join(out)


def test_animation_fixed_cell_is_uniform():
    s = parse(animation([5]))
    assert s.n_frames == 2 and not s.heterogeneous
    assert s.frame_positions.reshape(2, 2, 3)[:, :, 1].tolist() == [[f32(0.1)] * 2, [f32(0.2)] * 2]


def test_animation_changing_cells():
    s = parse(animation([5, 5.5, 6]))
    assert s.heterogeneous and s.n_frames == 2 and s.max_atoms == 2
    assert s.frame_atom_offsets.tolist() == [0, 2, 4]
    assert [np.diag(c).tolist() for c in s.frame_cells.reshape(-1, 3, 3)] == [[5.5] * 3, [6] * 3]
    assert s.frame_elements.size == 0 and s.frame_bonds.size == 0 and s.frame_bond_offsets.size == 0


def test_animation_changing_atoms_gets_per_frame_bonds():
    s = parse(animation([20], counts=(2, 3, 1)))
    assert s.heterogeneous and s.n_frames == 2 and s.max_atoms == 3
    assert s.frame_atom_offsets.tolist() == [0, 3, 4]
    assert s.frame_elements.tolist() == [6, 6, 6, 6]
    # carbon chains 1.5 A apart: 0-1, 1-2 in the 3-atom frame, none in the 1-atom frame
    assert s.frame_bond_offsets.tolist() == [0, 2, 2] and s.frame_bonds.tolist() == [0, 1, 1, 2]
    assert s.frame_cells.size == 0


def test_animation_changing_elements_only():
    s = parse(animation([20], elements={2: "Si"}))
    assert s.heterogeneous and s.frame_atom_offsets.tolist() == [0, 2, 4]
    assert s.frame_elements.tolist() == [6, 6, 14, 14]
    assert s.frame_bond_offsets.tolist() == [0, 1, 2] and s.frame_bonds.tolist() == [0, 1, 0, 1]


def test_cell_appearing_after_first_step():
    s = parse("ATOMS\n6 0 0 0\n" + CELL + "ATOMS\n6 0 0 0\n")
    assert not s.box_matrix.any() and s.heterogeneous
    assert np.diag(s.frame_cells.reshape(3, 3)).tolist() == [4, 5, 6]


def test_nan_cell_always_differs():
    s = parse("PRIMVEC\nnan 0 0\n0 1 0\n0 0 1\nATOMS\n6 0 0 0\nATOMS\n6 0 0 0\n")
    assert s.heterogeneous and s.frame_cells.size == 9


@pytest.mark.parametrize("begin, end", [
    ("BEGIN_BLOCK_DATAGRID_3D", "END_BLOCK_DATAGRID_3D"),
    ("begin_block_datagrid_2d", "END_BLOCK_DATAGRID_2D"),
    ("BEGIN_BLOCK_DATAGRID3D", "end_block_datagrid3d"),
    ("BEGIN_BLOCK_DATAGRID2D", "END_BLOCK_DATAGRIDX"),
])
def test_data_grid_skipped_whole(begin, end):
    grid = (f"{begin}\n density\n BEGIN_DATAGRID_3D_rho\n 2 2 2\n 0 0 0\n 1 0 0\n 0 1 0\n 0 0 1\n"
            " 6 1.0 2.0 3.0\n 6 0.5 0.5 0.5\n ATOMS\n 8 0 0 0 \n END_DATAGRID_3D\n"
            f"{end}\n")
    s = parse(CELL + "PRIMCOORD\n1 1\n6 0 0 0\n" + grid)
    assert s.n_atoms == 1 and s.n_frames == 0


def test_unterminated_data_grid_hides_the_rest():
    s = parse("ATOMS\n6 0 0 0\nBEGIN_BLOCK_DATAGRID_3D\nATOMS\n8 0 0 0\n")
    assert s.n_frames == 0


@pytest.mark.parametrize("text, message", [
    ("", "not an XCrySDen (XSF) file: no recognised keyword found"),
    ("hello\n1 2 3 4\nBEGIN_BLOCK_DATAGRID_3D\n", "not an XCrySDen (XSF) file: no recognised keyword found"),
    ("CRYSTAL\n", "XSF file contains no PRIMCOORD or ATOMS block"),
    ("ANIMSTEPS 2\n" + CELL, "XSF file contains no PRIMCOORD or ATOMS block"),
    ("PRIMCOORD\n\n  \n", "XSF: PRIMCOORD without an atom-count line"),
    ("PRIMCOORD\n two 1\n", "XSF: PRIMCOORD atom count is not an integer"),
    ("PRIMCOORD\n -2 1\n", "XSF: PRIMCOORD atom count is not an integer"),
    ("PRIMCOORD\n 2.0 1\n", "XSF: PRIMCOORD atom count is not an integer"),
    ("PRIMCOORD\n 3 1\n6 0 0 0\n\n6 1 0 0\n", "XSF: PRIMCOORD declares 3 atoms but only 2 were readable"),
    ("PRIMCOORD\n 2 1\n6 0 0 0\nPRIMVEC\n", "XSF: bad atom line: PRIMVEC"),
    ("PRIMCOORD\n 2 1\n6 0 0 0\n6 1 x 0 # why\n", "XSF: bad atom line: 6 1 x 0"),
    ("PRIMCOORD\n 0 1\n6 0 0 0\n", "XSF: coordinate block contains no atoms"),
    ("ATOMS\nPRIMVEC\n1 0 0\n0 1 0\n0 0 1\n", "XSF: coordinate block contains no atoms"),
    ("PRIMVEC\n 1 0 0\n 0 1 0\n", "XSF: truncated lattice-vector block"),
    ("CONVVEC\n 1 0 0\n\n", "XSF: truncated lattice-vector block"),
    ("PRIMVEC\n 1 0 0\n 0 1 # 0\n 0 0 1\n", "XSF: bad lattice vector: 0 1"),
    ("CONVVEC\n 1 0 0\n 0 1 0\n 0 0 c\nATOMS\n6 0 0 0\n", "XSF: bad lattice vector: 0 0 c"),
])
def test_errors(text, message):
    expect_error(text, message)


def test_huge_primcoord_count_fails_at_once():
    text = "CRYSTAL\nPRIMCOORD\n2000000000 1\n6 0 0 0\n"
    assert assert_fails_promptly(f"zp.parse_xsf({text!r})") == "ValueError"
    expect_error(text, "XSF: PRIMCOORD declares 2000000000 atoms but only 1 were readable")
    expect_error(text.replace("2000000000", "18446744073709551615"),
                 "XSF: PRIMCOORD declares 18446744073709551615 atoms but only 1 were readable")
