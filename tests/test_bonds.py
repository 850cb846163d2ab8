"""Distance bond inference, its Python entry point and the default bond source."""
import math
import time

import numpy as np
import pytest

import zerith_parser as zp

from ext import needs_testing, testing as _t
f32 = np.float32

COV = {1: 0.31, 5: 0.84, 6: 0.76, 7: 0.71, 8: 0.66, 9: 0.57, 11: 1.66, 12: 1.41, 14: 1.11, 15: 1.07,
       16: 1.05, 17: 1.02, 19: 2.03, 20: 1.76, 25: 1.39, 26: 1.32, 27: 1.26, 28: 1.24, 29: 1.32, 30: 1.22,
       34: 1.20, 35: 1.20, 53: 1.39}
VDW = {1: 1.20, 6: 1.70, 7: 1.55, 8: 1.52, 9: 1.47, 11: 2.27, 12: 1.73, 15: 1.80, 16: 1.80, 17: 1.75,
       19: 2.75, 20: 2.31, 26: 2.04, 29: 1.40, 30: 1.39}
FORWARD = [(0, 0, 1), (0, 1, -1), (0, 1, 0), (0, 1, 1), (1, -1, -1), (1, -1, 0), (1, -1, 1), (1, 0, -1),
           (1, 0, 0), (1, 0, 1), (1, 1, -1), (1, 1, 0), (1, 1, 1)]


def _sat(v):
    if not v > 0:
        return 0
    return min(int(v), 2 ** 64 - 1)


def reference(positions, elements, exclude=(), vdw=False):
    """The grid traversal written out plainly, in float32 arithmetic."""
    n = len(elements)
    if n == 0:
        return []
    p = np.asarray(positions, dtype=f32).reshape(-1, 3)
    radius = (lambda z: f32(VDW.get(z, 1.50))) if vdw else (lambda z: f32(COV.get(z, 0.77)))
    factor = f32(0.6) if vdw else f32(1.3)
    to_grid = (lambda d: d * f32(0.5)) if vdw else (lambda d: d / f32(2.5))
    lo = [f32(3.4028235e38)] * 3
    hi = [f32(-3.4028235e38)] * 3
    for i in range(n):
        for k in range(3):
            v = p[i, k]
            if v < lo[k]:
                lo[k] = v
            if v > hi[k]:
                hi[k] = v
    with np.errstate(over="ignore", invalid="ignore"):
        size = [max(1, _sat(math.ceil(to_grid(hi[k] - lo[k])) if math.isfinite(to_grid(hi[k] - lo[k]))
                            else to_grid(hi[k] - lo[k]))) for k in range(3)]
        cells = {}
        for i in range(n):
            key = tuple(min(_sat(to_grid(p[i, k] - lo[k])), size[k] - 1) for k in range(3))
            cells.setdefault(key, []).append(i)
    out = []
    ex = set(exclude)

    def test(i, j):
        d = p[j] - p[i]
        d2 = d[0] * d[0] + d[1] * d[1]
        d2 = d2 + d[2] * d[2]
        t = factor * (radius(elements[i]) + radius(elements[j]))
        if d2 > f32(0.16000001) and d2 <= t * t:
            pair = (min(i, j), max(i, j))
            if pair not in ex:
                out.append(pair)

    for key in sorted(cells):
        members = cells[key]
        for a, i in enumerate(members):
            for j in members[a + 1:]:
                test(i, j)
            for off in FORWARD:
                nk = tuple(key[k] + off[k] for k in range(3))
                if all(0 <= nk[k] < size[k] for k in range(3)):
                    for j in cells.get(nk, []):
                        test(i, j)
    return out


def infer(positions, elements, exclude=(), vdw=False, wide=False, window_bytes=0):
    flat = [float(v) for v in np.asarray(positions, dtype=f32).ravel()]
    return [tuple(b) for b in _t.infer_bonds(flat, list(elements), len(elements), list(exclude),
                                             wide, vdw, window_bytes)]


@needs_testing
@pytest.mark.parametrize("elements, distance, vdw, bonded", [
    ([6, 6], 1.54, False, True),     # limit 1.3 * 1.52 = 1.976
    ([6, 6], 1.97, False, True),
    ([6, 6], 1.98, False, False),
    ([6, 6], 0.39, False, False),    # never closer than 0.4
    ([1, 1], 0.39, True, False),
    ([1, 1], 0.74, False, True),     # limit 0.806
    ([1, 1], 0.74, True, True),      # limit 1.44
    ([1, 1], 1.43, True, True),
    ([1, 1], 1.45, True, False),
    ([0, 0], 1.99, False, True),     # unknown element: covalent 0.77
    ([0, 0], 1.79, True, True),      # unknown element: van der Waals 1.50
    ([0, 0], 1.81, True, False),
])
def test_pair_criterion(elements, distance, vdw, bonded):
    got = infer([[0, 0, 0], [distance, 0, 0]], elements, vdw=vdw)
    assert got == ([(0, 1)] if bonded else [])


@needs_testing
def test_exclusion_is_by_ordered_pair():
    pos = [[0, 0, 0], [1.5, 0, 0]]
    assert infer(pos, [6, 6], exclude=[(0, 1)]) == []
    assert infer(pos, [6, 6], exclude=[(1, 0)]) == [(0, 1)]


@needs_testing
def test_all_atoms_at_one_point():
    assert infer([[1, 1, 1]] * 5, [6] * 5) == []


@needs_testing
def test_empty():
    assert infer([], []) == []


def _random_cluster(rng, n, box, elements):
    pos = rng.uniform(0, box, size=(n, 3)).astype(f32)
    el = rng.choice(elements, size=n).tolist()
    return pos, el


@needs_testing
@pytest.mark.parametrize("seed, vdw", [(1, False), (2, False), (3, True), (4, True)])
def test_order_matches_the_grid_traversal(seed, vdw):
    rng = np.random.default_rng(seed)
    pos, el = _random_cluster(rng, 400, 14.0, [0, 1, 6, 7, 8, 16, 19, 26])
    exclude = [] if vdw else [tuple(sorted(rng.choice(400, 2, replace=False).tolist())) for _ in range(30)]
    want = reference(pos, el, exclude, vdw)
    assert len(want) > 100
    assert infer(pos, el, exclude, vdw) == want
    # Every fallback for atoms spread far apart gives the same pairs in the same order.
    assert infer(pos, el, exclude, vdw, wide=True) == want
    # So does the grid searched a few slabs at a time, down to one slab per window.
    for window_bytes in (1, 600, 5000):
        assert infer(pos, el, exclude, vdw, window_bytes=window_bytes) == want


@needs_testing
def test_windows_with_clustered_and_empty_slabs():
    # Dense clumps separated by empty space along x, one window per slab or a
    # few: the slab after each window is searched with it.
    rng = np.random.default_rng(7)
    parts = [rng.uniform(0, 6, size=(150, 3)) + [off, 0, 0] for off in (0.0, 6.5, 20.0, 21.0)]
    pos = np.concatenate(parts).astype(f32)
    el = rng.choice([1, 6, 7, 8], size=len(pos)).tolist()
    want = reference(pos, el)
    assert len(want) > 100
    for window_bytes in (1, 2000, 20000, 0):
        assert infer(pos, el, window_bytes=window_bytes) == want


@needs_testing
@pytest.mark.parametrize("vdw", [False, True])
def test_hollow_shell_with_far_more_cells_than_atoms(vdw):
    # Small molecules on a sphere of radius 60 A, as in a capsid: the bounding
    # box holds some 60 grid cells per atom, nearly all of them empty.
    rng = np.random.default_rng(5)
    centres = rng.normal(size=(300, 3))
    centres *= 60 / np.linalg.norm(centres, axis=1)[:, None]
    pos = (centres[:, None, :] + rng.uniform(-1.5, 1.5, size=(300, 6, 3))).reshape(-1, 3).astype(f32)
    el = rng.choice([1, 6, 7, 8], size=len(pos)).tolist()
    want = reference(pos, el, vdw=vdw)
    assert len(want) > 300
    for window_bytes in (0, 1, 3000):
        assert infer(pos, el, vdw=vdw, window_bytes=window_bytes) == want
        assert infer(pos, el, vdw=vdw, wide=True, window_bytes=window_bytes) == want


@needs_testing
def test_nan_coordinates_are_left_alone():
    pos = [[0, 0, 0], [1.5, 0, 0], [math.nan, 0, 0], [3.0, 0, 0]]
    got = infer(pos, [6, 6, 6, 6])
    assert got == reference(pos, [6, 6, 6, 6]) == [(0, 1), (1, 3)]


@needs_testing
@pytest.mark.parametrize("outlier", [[1e30, 1e30, 1e30], [math.inf, 15, 15], [3e38, 15, 1e20]])
def test_far_outlier_changes_nothing_and_stays_small(outlier):
    rng = np.random.default_rng(7)
    pos, el = _random_cluster(rng, 3000, 30.0, [1, 6, 7, 8])
    base = infer(pos, el)
    t0 = time.perf_counter()
    with_outlier = infer(np.vstack([pos, [outlier]]), el + [6])
    assert time.perf_counter() - t0 < 2.0
    assert with_outlier == base


def test_outlier_in_the_python_entry_point():
    rng = np.random.default_rng(8)
    pos, el = _random_cluster(rng, 2000, 25.0, [1, 6, 8])
    el = np.array(el, dtype=np.uint8)
    base = zp.infer_bonds_vdw(el, pos)
    far = zp.infer_bonds_vdw(np.append(el, 6).astype(np.uint8), np.vstack([pos, [[1e35, 1e35, 1e35]]]).astype(f32))
    assert np.array_equal(base, far)


class TestInferBondsVdw:
    def test_result_array(self):
        el = np.array([1, 1, 6], dtype=np.uint8)
        pos = np.array([[0, 0, 0], [0.74, 0, 0], [10, 10, 10]], dtype=f32)
        b = zp.infer_bonds_vdw(el, pos)
        assert b.dtype == np.uint32 and b.shape == (1, 2) and b.tolist() == [[0, 1]]
        assert zp.infer_bonds_vdw(positions=pos, elements=el).tolist() == [[0, 1]]

    def test_empty(self):
        b = zp.infer_bonds_vdw(np.zeros(0, np.uint8), np.zeros((0, 3), f32))
        assert b.shape == (0, 2) and b.dtype == np.uint32

    def test_non_contiguous_input_is_copied(self):
        el = np.array([1, 0, 1, 0], dtype=np.uint8)[::2]
        pos = np.zeros((2, 6), dtype=f32)[:, ::2]
        pos[1, 0] = 0.74
        assert zp.infer_bonds_vdw(el, pos).tolist() == [[0, 1]]

    @pytest.mark.parametrize("n_el, shape, text", [
        (3, (3, 2), "positions shape [3, 2] does not match (n_atoms=3, 3)"),
        (2, (3, 3), "positions shape [3, 3] does not match (n_atoms=2, 3)"),
    ])
    def test_shape_mismatch(self, n_el, shape, text):
        with pytest.raises(ValueError) as e:
            zp.infer_bonds_vdw(np.zeros(n_el, np.uint8), np.zeros(shape, f32))
        assert str(e.value) == text

    @pytest.mark.parametrize("elements, positions, param", [
        (np.zeros(3, np.int32), np.zeros((3, 3), f32), "elements"),
        ([1, 1, 1], np.zeros((3, 3), f32), "elements"),
        (np.zeros((3, 1), np.uint8), np.zeros((3, 3), f32), "elements"),
        (np.zeros(3, np.uint8), np.zeros((3, 3), np.float64), "positions"),
        (np.zeros(3, np.uint8), np.zeros(9, f32), "positions"),
        (np.zeros(3, np.uint8), None, "positions"),
    ])
    def test_wrong_kind_is_type_error(self, elements, positions, param):
        with pytest.raises(TypeError, match=f"'{param}'"):
            zp.infer_bonds_vdw(elements, positions)

    def test_missing_argument(self):
        with pytest.raises(TypeError, match="'positions'"):
            zp.infer_bonds_vdw(np.zeros(3, np.uint8))


@pytest.mark.parametrize("name, source", [
    ("1ABC.PDB", "structure"), ("x.ent", "structure"), ("a.pdbx", "structure"), ("m.mol", "structure"),
    ("m.SDF", "structure"), ("in.data", "structure"), ("in.lammps", "structure"), ("a.cml", "structure"),
    ("a.c3xml", "structure"), ("a.xodydata", "structure"), ("a.odydata", "structure"),
    ("archive.tar.pdb", "structure"), ("water.xyz", "distance"), ("m.mol2", "distance"),
    ("a.cif", "distance"), ("a.gro", "distance"), ("", "distance"), ("pdb", "distance"),
    (".PDB", "structure"), ("x.pdb.gz", "structure"), ("É.PDB", "structure"),
])
def test_default_bond_source(name, source):
    assert zp.default_bond_source(name) == source


def test_default_bond_source_wants_str():
    with pytest.raises(TypeError, match="'filename'"):
        zp.default_bond_source(b"a.pdb")


@needs_testing
def test_many_windows_with_scratch_handed_back_agree_with_one_piece():
    # Large enough for many windows and for the sorted scratch lists to be
    # handed back in pieces while the search goes on.
    rng = np.random.default_rng(11)
    n = 150_000
    pos, el = _random_cluster(rng, n, (n / 0.1) ** (1 / 3), [1, 6, 7, 8])
    default = infer(pos, el, vdw=True)
    assert len(default) > n // 2
    assert infer(pos, el, vdw=True, window_bytes=1 << 40) == default  # one window
    assert infer(pos, el, vdw=True, wide=True) == default  # every fallback
