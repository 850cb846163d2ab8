"""The trajectory record, the cell-variation rule and PyTrajectoryData."""
import numpy as np
import pytest

from ext import needs_testing, testing as _t

pytestmark = needs_testing

CELL0 = [10.0, 0, 0, 0, 10.0, 0, 0, 0, 10.0]
CELL1 = [11.0, 0, 0, 0, 10.0, 0, 0, 0, 10.0]


def test_uniform_trajectory():
    t = _t.make_trajectory(3, 2, list(range(18)), timestep_ps=0.5)
    assert t.frame_positions.shape == (2, 9) and t.frame_positions.dtype == np.float32
    assert t.frame_positions[1, 0] == 9
    assert t.max_atoms == 3 and t.heterogeneous is False
    assert not (t.varies_atoms or t.varies_cell or t.varies_topology)
    for name in ("frame_positions_flat", "frame_atom_offsets", "frame_elements", "frame_cells"):
        assert getattr(t, name).size == 0
    assert t.timestep_ps == 0.5
    assert t.box_matrix.shape == (3, 3) and not t.box_matrix.any()


def test_heterogeneous_trajectory():
    t = _t.make_trajectory(2, 2, [0.0] * 12, box_matrix=CELL0,
                           hetero={"frame_cells": CELL0 + CELL1, "max_atoms": 2, "varies_cell": True})
    assert t.frame_positions.shape == (0, 0)
    assert t.frame_positions_flat.shape == (12,)
    assert t.frame_cells.tolist() == CELL0 + CELL1
    assert t.heterogeneous and t.varies_cell and not t.varies_atoms
    assert t.box_matrix.ravel().tolist() == CELL0


def test_length_mismatch_message():
    with pytest.raises(ValueError) as e:
        _t.make_trajectory(2, 2, [0.0] * 11)
    assert str(e.value) == "frame_positions has length 11, but expected 12 (n_frames * n_atoms * 3)"


def test_same_array_object_on_every_read():
    t = _t.make_trajectory(1, 1, [1, 2, 3])
    assert t.frame_positions is t.frame_positions
    assert t.box_matrix is t.box_matrix


def test_class_docstring():
    t = _t.make_trajectory(1, 1, [1, 2, 3])
    assert type(t).__doc__.startswith("Parsed trajectory data exposed to Python (shared by XTC / DCD / LAMMPS dump /\n")
    assert type(t).__name__ == "PyTrajectoryData"


def test_build_cell_hetero():
    assert _t.build_cell_hetero(False, CELL0 + CELL1, 5) is None
    h = _t.build_cell_hetero(True, CELL0 + CELL1, 5)
    assert h["frame_cells"] == CELL0 + CELL1
    assert h["frame_atom_offsets"] == [] and h["frame_elements"] == []
    assert h["max_atoms"] == 5 and h["varies_cell"] and not h["varies_atoms"] and not h["varies_topology"]


@pytest.mark.parametrize("cells, expected", [
    ([CELL0], None),
    ([CELL0, CELL0, CELL0], None),
    ([CELL0, CELL0, CELL1], [CELL0, CELL0, CELL1]),       # change in the last frame only
    ([CELL0, CELL1, CELL0], [CELL0, CELL1, CELL0]),       # changes and changes back
    ([CELL0, CELL1, CELL1, CELL1], [CELL0, CELL1, CELL1, CELL1]),
])
def test_cell_variation(cells, expected):
    h = _t.cell_variation(cells, 4)
    if expected is None:
        assert h is None
    else:
        assert h["frame_cells"] == sum(expected, [])
        assert h["varies_cell"]


def test_nan_cell_counts_as_change():
    nan_cell = [float("nan")] + CELL0[1:]
    h = _t.cell_variation([nan_cell, nan_cell], 1)
    assert h is not None and len(h["frame_cells"]) == 18
