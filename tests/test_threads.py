"""Readers release the interpreter lock while parsing: results read in two
threads at once are identical to those read one after the other."""
import threading

import numpy as np
import pytest

import zerith_parser as zp

from fixtures import builders


def _pdb(n, seed):
    rng = np.random.default_rng(seed)
    xyz = rng.uniform(0, 40, (n, 3))
    return "".join(f"ATOM  {i + 1:5d}  C   ALA A   1    {x:8.3f}{y:8.3f}{z:8.3f}  1.00  0.00           C\n"
                   for i, (x, y, z) in enumerate(xyz))


def _xyz(n, seed):
    rng = np.random.default_rng(seed)
    return f"{n}\n\n" + "".join(f"O {x:.4f} {y:.4f} {z:.4f}\n" for x, y, z in rng.uniform(0, 30, (n, 3)))


CASES = [
    ("parse_pdb", _pdb(3000, 1), _pdb(2500, 2)),
    ("parse_xyz", _xyz(3000, 3), _xyz(2000, 4)),
    ("parse_dcd", builders.dcd_bytes(np.random.default_rng(5).uniform(0, 9, (20, 500, 3))),
     builders.dcd_bytes(np.random.default_rng(6).uniform(0, 9, (10, 300, 3)), endian=">")),
]


def snapshot(result):
    return {name: getattr(result, name).copy() for name in dir(result)
            if isinstance(getattr(result, name), np.ndarray)}


@pytest.mark.parametrize("name, a, b", CASES, ids=[c[0] for c in CASES])
def test_threads_give_identical_results(name, a, b):
    fn = getattr(zp, name)
    want = [snapshot(fn(a)), snapshot(fn(b))]
    got = [None, None]

    def work(i, data):
        for _ in range(5):
            got[i] = snapshot(fn(data))

    threads = [threading.Thread(target=work, args=(0, a)), threading.Thread(target=work, args=(1, b))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for w, g in zip(want, got):
        assert w.keys() == g.keys()
        for k in w:
            assert np.array_equal(w[k], g[k], equal_nan=True), k
