"""Record invariants every reader result must satisfy, whatever the input."""
import numpy as np


def check_structure(s):
    n = s.n_atoms
    assert s.positions.dtype == np.float32 and s.positions.shape == (n, 3)
    assert s.elements.dtype == np.uint8 and s.elements.shape == (n,)
    assert s.bonds.dtype == np.uint32 and s.bonds.ndim == 2 and s.bonds.shape[1] == 2
    assert s.bond_orders.dtype == np.uint8 and s.bond_orders.shape == (s.bonds.shape[0],)
    if len(s.bonds):
        assert s.bonds.max() < n
    assert s.box_matrix.shape == (3, 3) and s.box_origin.shape == (3,)
    if not s.heterogeneous:
        assert s.frame_positions.shape == (s.n_frames, 3 * n)
        assert s.max_atoms == n
        for a in (s.frame_positions_flat, s.frame_atom_offsets, s.frame_elements, s.frame_cells,
                  s.frame_bond_offsets, s.frame_bonds):
            assert a.size == 0
    else:
        assert s.frame_positions.shape == (0, 0)
        off = s.frame_atom_offsets
        assert len(off) == s.n_frames + 1 and off[0] == 0
        assert np.all(np.diff(off.astype(np.int64)) >= 0)
        assert s.frame_positions_flat.size == 3 * int(off[-1])
        if s.frame_elements.size:
            assert s.frame_elements.size == int(off[-1])
        if s.frame_cells.size:
            assert s.frame_cells.size == 9 * s.n_frames
        if s.frame_bond_offsets.size:
            bo = s.frame_bond_offsets
            assert len(bo) == s.n_frames + 1 and bo[0] == 0
            assert s.frame_bonds.size == 2 * int(bo[-1])
            for i in range(s.n_frames):
                fb = s.frame_bonds[2 * bo[i]:2 * bo[i + 1]]
                if fb.size:
                    assert fb.max() < off[i + 1] - off[i]
        counts = np.diff(off.astype(np.int64))
        assert s.max_atoms == max([n] + list(counts))
    for name, frames in s.scalar_channels:
        assert isinstance(name, str)
        for values in frames:
            assert values.dtype == np.float32 and values.ndim == 1


def check_trajectory(t):
    n = t.n_atoms
    assert t.n_frames >= 1
    assert t.box_matrix.shape == (3, 3)
    if not t.heterogeneous:
        assert t.frame_positions.shape == (t.n_frames, 3 * n)
        assert t.max_atoms == n
    else:
        assert t.frame_positions.shape == (0, 0)
        assert t.varies_atoms or t.varies_cell
        if t.varies_atoms:
            off = t.frame_atom_offsets
            assert len(off) == t.n_frames + 1 and off[0] == 0
            assert t.frame_positions_flat.size == 3 * int(off[-1])
        else:
            assert t.frame_atom_offsets.size == 0
            assert t.frame_positions_flat.size == 3 * n * t.n_frames
        if t.varies_cell:
            assert t.frame_cells.size == 9 * t.n_frames


def mutations(base, alphabet, count, seed, max_edits=6):
    """Random single-character edits (replace, delete, insert) of a valid text."""
    import random
    rng = random.Random(seed)
    for _ in range(count):
        chars = list(base)
        for _ in range(rng.randint(1, max_edits)):
            k = rng.randrange(len(chars))
            op = rng.random()
            if op < 0.4:
                chars[k] = rng.choice(alphabet)
            elif op < 0.7:
                del chars[k]
            else:
                chars.insert(k, rng.choice(alphabet))
        yield "".join(chars)


def check_spectrum(s):
    assert s.x.dtype == np.float64 and s.y.dtype == np.float64
    assert s.x.ndim == 1 and s.x.shape == s.y.shape and s.x.size >= 1
    for text in (s.title, s.data_type, s.x_units, s.y_units):
        assert isinstance(text, str)
    assert all(isinstance(w, str) for w in s.warnings)
