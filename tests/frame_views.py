"""Per-frame views of a multi-frame PyStructure, for comparing with peers that
hand out one object per frame."""


def frame_positions(s, i):
    """Positions of frame i (0 = the first frame) as an (n, 3) array."""
    if i == 0:
        return s.positions
    if not s.heterogeneous:
        return s.frame_positions[i - 1].reshape(-1, 3)
    off = s.frame_atom_offsets
    return s.frame_positions_flat[3 * off[i - 1]:3 * off[i]].reshape(-1, 3)


def frame_elements(s, i):
    if i == 0 or s.frame_elements.size == 0:
        return s.elements
    off = s.frame_atom_offsets
    return s.frame_elements[off[i - 1]:off[i]]


def frame_cell(s, i):
    if i == 0 or s.frame_cells.size == 0:
        return s.box_matrix
    return s.frame_cells[9 * (i - 1):9 * i].reshape(3, 3)
