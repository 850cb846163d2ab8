"""parse_molden on a large Molden file against iodata.

The file is written by iodata itself: a hydrocarbon of 60 atoms with a
split-valence basis with polarisation (570 basis functions) and a full
set of molecular orbitals, so that, as in a real file, the [GTO] and [MO]
sections hold nearly every byte and the [Atoms] section a few kilobytes.
"""
import warnings

import numpy as np

import zerith_parser as zp

from common import Case, write_temp

BOHR = 0.5291772


def make(n_atoms):
    def build():
        from iodata import IOData, dump_one
        from iodata.basis import MolecularBasis, Shell
        from iodata.convert import HORTON2_CONVENTIONS
        from iodata.orbitals import MolecularOrbitals
        rng = np.random.default_rng(17)
        n_c = n_atoms // 2
        atnums = np.array([6] * n_c + [1] * (n_atoms - n_c))
        # A jittered grid 2.6 bohr apart: atoms as close as in a molecule,
        # never on top of each other (the overlap matrix stays invertible).
        m = int(np.ceil(n_atoms ** (1 / 3)))
        grid = np.stack(np.meshgrid(*[np.arange(m)] * 3, indexing="ij"), axis=-1).reshape(-1, 3)[:n_atoms]
        atcoords = 2.6 * grid + rng.uniform(-0.2, 0.2, size=(n_atoms, 3))
        shells = []
        for i, z in enumerate(atnums):
            if z == 6:  # 3s 2p 1d
                basis = [(0, [71.6, 13.0, 3.5]), (0, [2.9, 0.6]), (0, [0.17]), (1, [2.9, 0.6]), (1, [0.17]),
                         (2, [0.8])]
            else:  # 2s 1p
                basis = [(0, [18.7, 2.8, 0.64]), (0, [0.16]), (1, [1.1])]
            for angmom, exps in basis:
                shells.append(Shell(i, [angmom], ["p" if angmom > 1 else "c"], np.array(exps),
                                    rng.uniform(0.1, 1.0, size=(len(exps), 1))))
        obasis = MolecularBasis(shells, HORTON2_CONVENTIONS, "L2")
        nbasis = obasis.nbasis
        # Orthonormal orbitals (S^-1/2), so that iodata's normalisation check
        # accepts the file as it would a real one.
        from iodata.overlap import compute_overlap
        w, v = np.linalg.eigh(compute_overlap(obasis, atcoords))
        coeffs = (v / np.sqrt(w)) @ v.T
        occs = np.zeros(nbasis)
        occs[: (int(atnums.sum()) // 2)] = 2.0
        mo = MolecularOrbitals("restricted", nbasis, nbasis, occs, coeffs, np.sort(rng.normal(0, 1, nbasis)))
        data = IOData(atnums=atnums, atcoords=atcoords, atcorenums=atnums.astype(float), obasis=obasis, mo=mo)
        path = write_temp("", ".molden")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            dump_one(data, path, fmt="molden")
        with open(path) as f:
            text = f.read()
        return text, path
    return build


def ours(data):
    return zp.parse_molden(data[0])


def peer(data):
    from iodata import load_one
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return load_one(data[1], fmt="molden")


def check(s, theirs):
    assert s.elements.tolist() == theirs.atnums.tolist()
    np.testing.assert_allclose(s.positions / BOHR, theirs.atcoords, rtol=1e-6, atol=1e-5)


def cases(scale):
    n_atoms = max(4, int(60 * scale ** 0.5))
    return [Case("parse_molden", f"{n_atoms} atoms with basis and orbitals", make(n_atoms), ours, peer,
                 "iodata load_one", check, input_bytes=lambda d: len(d[0]), repeat=3)]
