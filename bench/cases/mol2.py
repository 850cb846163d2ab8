"""parse_mol2 on a large molecule, against an MDAnalysis Universe read from a file."""

import numpy as np

import zerith_parser as zp

from common import Case, write_temp, nbytes_of_arrays, chemfiles_peer

TYPES = ["C.3", "C.ar", "N.am", "O.2", "H", "S.3", "Cl"]
BOND_TYPES = ["1", "2", "ar", "am"]


def make(n):
    def build():
        rng = np.random.default_rng(3)
        pos = rng.uniform(-100, 100, size=(n, 3))
        types = rng.integers(0, len(TYPES), size=n)
        charge = rng.normal(0, 0.3, size=n)
        bt = rng.integers(0, len(BOND_TYPES), size=n - 1)
        out = ["@<TRIPOS>MOLECULE", "big", f" {n} {n - 1} 1 0 0", "SMALL", "USER_CHARGES", "", "@<TRIPOS>ATOM"]
        for i in range(n):
            t = TYPES[types[i]]
            out.append(f"{i + 1:7d} {t.split('.')[0]}{i % 1000:<5d} {pos[i, 0]:10.4f} {pos[i, 1]:10.4f} "
                       f"{pos[i, 2]:10.4f} {t:<5} {1 + i // 20:5d} RES{1 + i // 20:<5d} {charge[i]:9.4f}")
        out.append("@<TRIPOS>BOND")
        out += [f"{i + 1:6d} {i + 1:6d} {i + 2:6d} {BOND_TYPES[bt[i]]}" for i in range(n - 1)]
        text = "\n".join(out) + "\n"
        path = write_temp(text, ".mol2")
        return text, path
    return build


def ours(data):
    return zp.parse_mol2(data[0])


def peer(data):
    import warnings
    import MDAnalysis as mda
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return mda.Universe(data[1])


def check(s, u):
    assert s.n_atoms == u.atoms.n_atoms
    np.testing.assert_allclose(s.positions, u.atoms.positions, rtol=1e-6, atol=1e-6)
    assert np.array_equal(np.sort(s.bonds, axis=0), np.sort(np.sort(u.bonds.indices, axis=1), axis=0))


def cases(scale):
    n = max(2, int(100_000 * scale))
    return [Case("parse_mol2", f"{n:,} atoms", make(n), ours, peer, "MDAnalysis Universe", check,
                 input_bytes=lambda d: len(d[0]), output_bytes=nbytes_of_arrays, repeat=10,
                 second=chemfiles_peer("MOL2", lambda d: d[0]), second_name="chemfiles")]
