"""CASTEP .phonon file with a large eigenvector section, against ASE's
castep-phonon reader (ours reads only the header)."""
import io

import numpy as np

import zerith_parser as zp

from common import Case


def make(n_ions, n_q):
    def build():
        rng = np.random.default_rng(5)
        nb = 3 * n_ions
        a = 10.86
        out = [" BEGIN header", f" Number of ions {n_ions:>10d}", f" Number of branches {nb:>6d}",
               f" Number of wavevectors {n_q:>3d}", " Frequencies in         cm-1", " Unit cell vectors (A)",
               f"  {a:12.6f}{0:12.6f}{0:12.6f}", f"  {0:12.6f}{a:12.6f}{0:12.6f}", f"  {0:12.6f}{0:12.6f}{a:12.6f}",
               " Fractional Co-ordinates"]
        frac = rng.uniform(0, 1, size=(n_ions, 3))
        out += [f"  {i + 1:5d} {u:12.6f}{v:12.6f}{w:12.6f}   Si  {28.0855:14.6f}" for i, (u, v, w) in
                enumerate(frac.tolist())]
        out.append(" END header")
        vec = rng.normal(size=(nb * n_ions, 6))
        body = "\n".join(f" {b + 1:5d}{i + 1:5d}" + "".join(f" {x:12.6f}" for x in vec[b * n_ions + i])
                         for b in range(nb) for i in range(n_ions))
        for q in range(n_q):
            out.append(f"     q-pt= {q + 1:4d} {0.01 * q:10.6f} 0.000000 0.000000 {1 / n_q:14.10f}")
            out += [f"  {b + 1:6d} {10.0 * b:15.6f}" for b in range(nb)]
            out.append("                        Phonon Eigenvectors")
            out.append("Mode Ion                X                                   Y                                   Z")
            out.append(body)
        return "\n".join(out) + "\n"
    return build


def ours(text):
    return zp.parse_phonon(text)


def peer(text):
    import ase.io
    return ase.io.read(io.StringIO(text), format="castep-phonon")


def check(s, atoms):
    np.testing.assert_allclose(s.positions, atoms.positions, atol=1e-4)
    np.testing.assert_allclose(s.box_matrix, atoms.cell[:], atol=1e-6)
    assert (s.elements == atoms.numbers).all()


def cases(scale):
    n_q = max(1, int(20 * scale))
    return [Case("parse_phonon", f"phonon 64 ions, {n_q} q-points of eigenvectors", make(64, n_q), ours, peer,
                 "ase.io.read(format='castep-phonon')", check, input_bytes=lambda t: len(t))]
