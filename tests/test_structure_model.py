"""The structure record and its conversion into PyStructure."""
import math

import numpy as np
import pytest

from ext import needs_testing, testing as _t

pytestmark = needs_testing
f32 = np.float32


def test_three_atoms_no_frames():
    s = _t.make_structure(n_atoms=3, positions=list(range(9)), elements=[1, 6, 8])
    assert s.n_atoms == 3 and s.n_frames == 0
    assert s.positions.shape == (3, 3) and s.positions.dtype == np.float32
    assert s.positions[2].tolist() == [6, 7, 8]
    assert s.frame_positions.shape == (0, 9)
    for name in ("frame_positions_flat", "frame_atom_offsets", "frame_elements", "frame_cells",
                 "frame_bond_offsets", "frame_bonds"):
        assert getattr(s, name).size == 0
    assert s.max_atoms == 3 and s.heterogeneous is False


def test_defaults_for_absent_fields():
    s = _t.make_structure(n_atoms=2, positions=[0] * 6, elements=[1, 1], bonds=[(0, 1)])
    assert s.bonds.shape == (1, 2) and s.bonds.dtype == np.uint32
    assert s.bond_orders.tolist() == [1]
    assert s.box_matrix.shape == (3, 3) and not s.box_matrix.any()
    assert s.box_origin.shape == (3,) and not s.box_origin.any()
    empty = _t.make_structure(n_atoms=1, positions=[0, 0, 0], elements=[6])
    assert empty.bonds.shape == (0, 2) and empty.bond_orders.shape == (0,)


def test_present_fields_are_kept():
    cell = [float(i) for i in range(9)]
    s = _t.make_structure(n_atoms=2, positions=[0] * 6, elements=[1, 1], bonds=[(0, 1)], bond_orders=[2],
                          box_matrix=cell, box_origin=[1, 2, 3], symmetry_ops=["x,y,z", "-x,-y,-z"],
                          warnings=["w"])
    assert s.bond_orders.tolist() == [2]
    assert s.box_matrix.ravel().tolist() == cell
    assert s.box_origin.tolist() == [1, 2, 3]
    assert s.symmetry_ops == ["x,y,z", "-x,-y,-z"]
    assert s.warnings == ["w"]


def test_heterogeneous_layout():
    s = _t.make_structure(n_atoms=2, positions=[0] * 6, elements=[1, 1], frame_positions=[0] * 9,
                          hetero={"frame_atom_offsets": [0, 1, 3], "frame_elements": [1, 1, 8],
                                  "frame_bond_offsets": [0, 0, 1], "frame_bonds": [0, 1], "max_atoms": 2})
    assert s.heterogeneous is True and s.n_frames == 2
    assert s.frame_positions.shape == (0, 0)
    assert s.frame_positions_flat.shape == (9,)
    assert s.frame_atom_offsets.dtype == np.uint32 and s.frame_atom_offsets.tolist() == [0, 1, 3]
    assert s.frame_elements.dtype == np.uint8
    assert s.frame_bonds.dtype == np.uint32 and s.frame_bonds.tolist() == [0, 1]
    assert s.max_atoms == 2


def test_hetero_without_offsets_has_no_frames():
    s = _t.make_structure(n_atoms=1, positions=[0] * 3, elements=[1], hetero={"max_atoms": 1})
    assert s.n_frames == 0 and s.heterogeneous


@pytest.mark.parametrize("n_atoms, n_floats, message", [
    (2, 5, "failed to reshape positions into (2, 3): cannot reshape array of size 5 into shape (2,3)"),
    (0, 3, "failed to reshape positions into (0, 3): cannot reshape array of size 3 into shape (0,3)"),
])
def test_positions_length_mismatch(n_atoms, n_floats, message):
    with pytest.raises(ValueError) as e:
        _t.make_structure(n_atoms=n_atoms, positions=[0] * n_floats, elements=[0] * n_atoms)
    assert str(e.value) == message


def test_partial_uniform_frame_is_rejected():
    with pytest.raises(ValueError) as e:
        _t.make_structure(n_atoms=2, positions=[0] * 6, elements=[1, 1], frame_positions=[0] * 9)
    assert str(e.value).startswith("failed to reshape frame_positions into (1, 6): ")


def test_zero_atoms_converts():
    s = _t.make_structure()
    assert s.positions.shape == (0, 3) and s.n_frames == 0 and s.frame_positions.shape == (0, 0)


def test_scalar_channels():
    s = _t.make_structure(n_atoms=2, positions=[0] * 6, elements=[1, 1],
                          scalar_channels=[("charge", [[0.5, -0.5], [0.25, -0.25]])])
    ch = s.scalar_channels
    assert len(ch) == 1 and ch[0][0] == "charge"
    assert len(ch[0][1]) == 2 and ch[0][1][1].dtype == np.float32
    assert ch[0][1][1].tolist() == [0.25, -0.25]
    # Lists are rebuilt on every read, the arrays inside are the stored ones.
    again = s.scalar_channels
    assert again is not ch and again[0][1][0] is ch[0][1][0]


def test_arrays_are_stored_once_and_writable():
    s = _t.make_structure(n_atoms=1, positions=[1, 2, 3], elements=[6])
    p = s.positions
    assert s.positions is p
    p[0, 0] = 42
    assert s.positions[0, 0] == 42
    assert s.symmetry_ops is not s.symmetry_ops  # lists are fresh


def test_result_is_read_only():
    s = _t.make_structure()
    with pytest.raises(AttributeError):
        s.n_atoms = 5
    with pytest.raises(TypeError):
        type(s)()


def reference_cell(a, b, c, alpha, beta, gamma):
    """The cell formula in float32, one rounding per operation."""
    k = f32(0.017453292)
    al, be, ga = f32(alpha) * k, f32(beta) * k, f32(gamma) * k
    ca, cb = np.cos(al, dtype=f32), np.cos(be, dtype=f32)
    sg, cg = np.sin(ga, dtype=f32), np.cos(ga, dtype=f32)
    a, b, c = f32(a), f32(b), f32(c)
    cx = c * cb
    cy = c * (ca - cb * cg) / sg
    r = c * c - cx * cx - cy * cy
    cz = np.sqrt(r) if r >= 0 else f32(0)
    return [a, f32(0), f32(0), b * cg, b * sg, f32(0), cx, cy, cz]


@pytest.mark.parametrize("params", [
    (10, 10, 10, 90, 90, 90),
    (5.43, 6.1, 7.9, 80, 95.5, 110),
    (3, 3, 3, 60, 60, 60),
    (61.2, 61.2, 97.5, 90, 90, 120),
])
def test_cell_params_to_matrix(params):
    got = _t.cell_params_to_matrix(*params)
    want = reference_cell(*params)
    np.testing.assert_allclose(got, np.array(want, dtype=f32), rtol=2e-7, atol=1e-12)


def test_cell_right_angles_have_float_cosine_residue():
    m = _t.cell_params_to_matrix(10, 10, 10, 90, 90, 90)
    assert m[1] == 0 and m[2] == 0 and m[5] == 0  # exact zeros
    assert f32(m[0]) == 10 and f32(m[4]) == 10 and abs(m[8] - 10) < 1e-5
    for off in (m[3], m[6], m[7]):
        assert off == pytest.approx(-4.371139e-7, rel=1e-5)


def test_impossible_angles_flatten_the_cell():
    m = _t.cell_params_to_matrix(1, 1, 1, 10, 170, 90)
    assert m[8] == 0
    m = _t.cell_params_to_matrix(1, 1, 1, 90, 90, 0)  # gamma 0: infinite / NaN cy
    assert not math.isfinite(m[7])


# The frame builder. Frames are (positions, elements, cell, mark_cell,
# mark_elements); two carbons 1.5 A apart are bonded, a third atom 9 A away
# is not.
_PAIR = [0, 0, 0, 1.5, 0, 0]
_TRIO = _PAIR + [9, 0, 0]
_CELL = [10.0, 0, 0, 0, 10, 0, 0, 0, 10]
_WIDE = [12.0, 0, 0, 0, 12, 0, 0, 0, 12]


def _frame(pos=_PAIR, el=(6, 6), cell=None, mark_cell=False, mark_el=False):
    return (list(pos), list(el), cell, mark_cell, mark_el)


@pytest.mark.parametrize("frames", [
    [_frame(), _frame(), _frame()],
    [_frame(cell=_CELL), _frame(cell=list(_CELL)), _frame(cell=_CELL)],
    [_frame(pos=[0] * 6)],                                   # frame 0 alone
])
def test_frame_builder_keeps_matching_frames_uniform(frames):
    assert _t.build_frames(frames, False) is None


def test_frame_builder_atom_count_change_records_every_frame_and_its_bonds():
    h = _t.build_frames([_frame(), _frame(), _frame(pos=_TRIO, el=(6, 6, 1))], False)
    assert h["frame_atom_offsets"] == [0, 2, 5]
    assert h["frame_elements"] == [6, 6, 6, 6, 1]     # frame 1 takes a copy of frame 0's
    assert h["frame_bond_offsets"] == [0, 1, 2] and h["frame_bonds"] == [0, 1, 0, 1]
    assert h["frame_cells"] == [] and h["max_atoms"] == 3


def test_frame_builder_elements_change_with_the_same_count():
    h = _t.build_frames([_frame(), _frame(el=(6, 8))], False)
    assert h["frame_atom_offsets"] == [0, 2] and h["frame_elements"] == [6, 8] and h["max_atoms"] == 2


@pytest.mark.parametrize("later, frame_zero, cells", [
    ([_frame(cell=_CELL), _frame(cell=_WIDE)], False, _CELL + _WIDE),   # earlier frames: frame 0's cell
    ([_frame(cell=None)], False, [0.0] * 9),                              # no cell: zeros, and it differs
    ([_frame(cell=None)], True, _CELL),                                   # no cell: frame 0's, still differs
    ([_frame(cell=_CELL), _frame(cell=_CELL, mark_cell=True)], False, _CELL + _CELL),
])
def test_frame_builder_cell_change(later, frame_zero, cells):
    h = _t.build_frames([_frame(cell=_CELL)] + later, frame_zero)
    assert h["frame_cells"] == cells
    assert h["frame_elements"] == [] and h["frame_bonds"] == [] and h["frame_bond_offsets"] == []
    assert h["frame_atom_offsets"] == [2 * k for k in range(len(later) + 1)]


def test_frame_builder_nan_cell_never_matches():
    nan_cell = [math.nan] + _CELL[1:]
    h = _t.build_frames([_frame(cell=nan_cell), _frame(cell=nan_cell)], False)
    assert math.isnan(h["frame_cells"][0]) and h["frame_cells"][1:] == _CELL[1:]


def test_frame_builder_marked_elements_record_equal_lists():
    h = _t.build_frames([_frame(), _frame(), _frame(mark_el=True)], False)
    assert h["frame_elements"] == [6, 6, 6, 6] and h["frame_bond_offsets"] == [0, 1, 2]
