"""Per-frame views of a multi-frame PyStructure, for comparing with peers that
hand out one object per frame: the result's own frame(i)."""


def frame_positions(s, i):
    """Positions of frame i (0 = the first frame) as an (n, 3) array."""
    return s.frame(i).positions


def frame_elements(s, i):
    return s.frame(i).elements


def frame_cell(s, i):
    return s.frame(i).box_matrix
