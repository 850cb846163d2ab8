"""Long AXSF animation with forces and a cell per step, against ASE's reader."""
import io

import numpy as np

import zerith_parser as zp

from common import Case

Z = (14, 8, 8)


def make(n_steps, n_atoms):
    def build():
        rng = np.random.default_rng(11)
        pos = rng.uniform(0, 15, size=(n_atoms, 3))
        numbers = np.array([Z[i % 3] for i in range(n_atoms)])
        out = io.StringIO()
        out.write(f"ANIMSTEPS {n_steps}\nCRYSTAL\n")
        for k in range(n_steps):
            a = 15.0 + 0.001 * k
            out.write(f"PRIMVEC {k + 1}\n {a:.14f} 0.00000000000000 0.00000000000000\n"
                      f" 0.00000000000000 {a:.14f} 0.00000000000000\n"
                      f" 0.00000000000000 0.00000000000000 {a:.14f}\n")
            out.write(f"PRIMCOORD {k + 1}\n {n_atoms} 1\n")
            pos = pos + rng.normal(0, 0.01, size=pos.shape)
            forces = rng.normal(0, 0.1, size=pos.shape)
            out.write("\n".join(f" {z:2d} {x:20.14f} {y:20.14f} {w:20.14f} {fx:20.14f} {fy:20.14f} {fz:20.14f}"
                                for z, (x, y, w), (fx, fy, fz) in zip(numbers, pos.tolist(), forces.tolist())))
            out.write("\n")
        return out.getvalue()
    return build


def ours(text):
    return zp.parse_xsf(text)


def peer(text):
    import ase.io
    return ase.io.read(io.StringIO(text), index=":", format="xsf")


def check(s, images):
    assert s.n_frames + 1 == len(images) and s.heterogeneous
    for i in (0, 1, len(images) - 1):
        pos = s.positions if i == 0 else s.frame_positions_flat[3 * s.n_atoms * (i - 1):3 * s.n_atoms * i]
        cell = s.box_matrix if i == 0 else s.frame_cells[9 * (i - 1):9 * i]
        np.testing.assert_allclose(pos.reshape(-1, 3), images[i].positions, atol=1e-4)
        np.testing.assert_allclose(cell.reshape(3, 3), images[i].cell[:], atol=1e-5)
        assert (s.elements == images[i].numbers).all()


def cases(scale):
    n = max(2, int(200 * scale))
    return [Case("parse_xsf", f"AXSF {n:,} steps x 300 atoms with forces", make(n, 300), ours, peer,
                 "ase.io.read(index=':')", check, input_bytes=lambda t: len(t))]
