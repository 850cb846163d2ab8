"""infer_bonds_vdw against a k-d tree pair search at the largest cutoff plus filtering."""
import numpy as np

import zerith_parser as zp

from common import Case, hollow_shell, positions_and_elements, tiled_entry

VDW = {1: 1.20, 6: 1.70, 7: 1.55, 8: 1.52, 9: 1.47, 11: 2.27, 12: 1.73, 15: 1.80, 16: 1.80, 17: 1.75, 19: 2.75,
       20: 2.31, 26: 2.04, 29: 1.40, 30: 1.39}


def make(n):
    def build():
        rng = np.random.default_rng(42)
        box = (n / 0.1) ** (1 / 3)  # 0.1 atoms per cubic angstrom, as in liquid water
        pos = rng.uniform(0, box, size=(n, 3)).astype(np.float32)
        el = rng.choice(np.array([1, 1, 8, 6, 7], np.uint8), size=n)
        return el, pos
    return build


def ours(data):
    return zp.infer_bonds_vdw(*data)


def peer(data):
    from scipy.spatial import cKDTree
    el, pos = data
    radii = np.vectorize(lambda z: VDW.get(int(z), 1.5), otypes=[np.float32])(el)
    pairs = cKDTree(pos).query_pairs(0.6 * 2 * float(radii.max()), output_type="ndarray")
    d = pos[pairs[:, 0]] - pos[pairs[:, 1]]
    d2 = (d * d).sum(axis=1)
    lim = np.float32(0.6) * (radii[pairs[:, 0]] + radii[pairs[:, 1]])
    return pairs[(d2 > 0.16000001) & (d2 <= lim * lim)]


def check(a, b):
    # The grid search is exact for these radii (largest cutoff 2.04 A, about one
    # 2.0 A cell): the two must agree but for pairs at the cell-edge limit.
    sa = {tuple(p) for p in a.tolist()}
    sb = {tuple(sorted(p)) for p in b.tolist()}
    missing = len(sb - sa)
    if sa - sb or missing > len(sb) * 1e-3:
        raise AssertionError(f"bond sets differ: {len(sa - sb)} extra, {missing} missing")


def make_tiled(n):
    def build():
        pos, el = positions_and_elements(tiled_entry(n))
        return el, pos
    return build


def make_shell(n):
    def build():
        pos, el = hollow_shell(n)
        return el, pos
    return build


def cases(scale):
    n = int(1_000_000 * scale)
    kw = dict(peer=peer, peer_name="scipy cKDTree", check=check, input_bytes=lambda d: d[0].nbytes + d[1].nbytes,
              output_bytes=lambda r: r.nbytes)
    return [Case("infer_bonds_vdw", f"{n:,} atoms, liquid density", make(n), ours, **kw),
            Case("infer_bonds_vdw", f"4E43 tiled on its lattice, ~{n // 2:,} atoms", make_tiled(n // 2), ours, **kw),
            Case("infer_bonds_vdw", f"hollow spherical shell, {n // 2:,} atoms", make_shell(n // 2), ours, **kw)]
