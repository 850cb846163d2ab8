"""parse_gro against an MDAnalysis Universe built from the same file."""
import warnings

import numpy as np

import zerith_parser as zp

from common import Case, write_temp, chemfiles_peer


def make(n):
    def build():
        rng = np.random.default_rng(5)
        n_mol = n // 3
        box = (n_mol / 33.4) ** (1 / 3)  # nm, water at about 1 g/cm3
        o = rng.uniform(0, box, size=(n_mol, 3))
        pos = np.stack([o, o + [0.0957, 0, 0], o + [-0.0240, 0.0927, 0]], axis=1).reshape(-1, 3)
        names = ("OW", "HW1", "HW2")
        lines = ["water box\n", f"{n}\n"]
        for i, (x, y, z) in enumerate(pos.tolist()):
            lines.append(f"{(i // 3 + 1) % 100000:5d}SOL  {names[i % 3]:>5s}{(i + 1) % 100000:5d}"
                         f"{x:8.3f}{y:8.3f}{z:8.3f}\n")
        lines.append(f"{box:10.5f}{box:10.5f}{box:10.5f}\n")
        text = "".join(lines)
        path = write_temp(text, ".gro")
        return text, path
    return build


def ours(data):
    return zp.parse_gro(data[0])


def peer(data):
    import MDAnalysis as mda
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        u = mda.Universe(data[1])
    return u.atoms.positions, u.dimensions


def check(s, p):
    pos, dims = p
    # Both read nanometres as float32 and scale by 10; the last bit may differ.
    np.testing.assert_allclose(s.positions, pos, rtol=2 ** -22, atol=0)
    np.testing.assert_allclose(np.diag(s.box_matrix), dims[:3], rtol=2 ** -22)


def cases(scale):
    n = int(1_000_000 * scale) // 3 * 3
    return [Case("parse_gro", f"{n:,} atoms", make(n), ours, peer, "MDAnalysis Universe", check,
                 input_bytes=lambda d: len(d[0]), second=chemfiles_peer("GRO", lambda d: d[0]),
                 second_name="chemfiles")]
