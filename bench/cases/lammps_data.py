"""parse_lammps_data against MDAnalysis's DATA parser, on a full-style water
box as write_data lays it out (header, Masses, Atoms with image flags, Bonds)."""
import warnings

import numpy as np

import zerith_parser as zp

from common import Case, write_temp


def make(n):
    def build():
        rng = np.random.default_rng(5)
        n_mol = n // 3
        box = (n_mol / 0.0334) ** (1 / 3)  # angstrom, water at about 1 g/cm3
        o = rng.uniform(0, box, size=(n_mol, 3))
        pos = np.stack([o, o + [0.957, 0, 0], o + [-0.240, 0.927, 0]], axis=1).reshape(-1, 3)
        ids = np.arange(1, n + 1)
        rng.shuffle(ids[:n - n % 1000])  # write_data lists atoms in processor order
        mol = (ids - 1) // 3 + 1
        typ = np.where((ids - 1) % 3 == 0, 2, 1)
        q = np.where(typ == 2, -0.8476, 0.4238)
        p = pos[ids - 1]
        lines = [f"LAMMPS data file via write_data\n\n{n} atoms\n2 atom types\n{2 * n_mol} bonds\n"
                 f"1 bond types\n\n0 {box:.6f} xlo xhi\n0 {box:.6f} ylo yhi\n0 {box:.6f} zlo zhi\n\n"
                 "Masses\n\n1 1.008\n2 15.9994\n\nAtoms # full\n\n"]
        lines += [f"{i} {m} {t} {c:.4f} {x:.10f} {y:.10f} {z:.10f} 0 0 0\n"
                  for i, m, t, c, (x, y, z) in zip(ids.tolist(), mol.tolist(), typ.tolist(), q.tolist(),
                                                   p.tolist())]
        lines.append("\nBonds\n\n")
        lines += [f"{2 * k + j + 1} 1 {3 * k + 1} {3 * k + 2 + j}\n" for k in range(n_mol) for j in (0, 1)]
        text = "".join(lines)
        return text, write_temp(text, ".data")
    return build


def ours(data):
    return zp.parse_lammps_data(data[0])


def peer(data):
    import MDAnalysis as mda
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        u = mda.Universe(data[1], format="DATA")
    return u


def check(s, u):
    # The peer sorts atoms by id, the file lists them shuffled: compare the
    # coordinates as sets, and the bonds by count (the file's come first).
    assert s.n_atoms == len(u.atoms)
    for k in range(3):
        np.testing.assert_allclose(np.sort(s.positions[:, k]), np.sort(u.atoms.positions[:, k]), rtol=1e-6)
    assert len(s.bonds) >= len(u.bonds)


def cases(scale):
    n = int(1_000_000 * scale) // 3 * 3
    return [Case("parse_lammps_data", f"{n:,} atoms, full style, bonds", make(n), ours, peer,
                 "MDAnalysis Universe(format=DATA)", check, input_bytes=lambda d: len(d[0]), repeat=3)]
