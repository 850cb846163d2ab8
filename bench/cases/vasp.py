"""Long XDATCAR trajectories (fixed cell, and a variable cell with a header per
frame), against ASE's reader."""
import io

import numpy as np

import zerith_parser as zp

from common import Case

SPECIES = (("Si", 128), ("O", 256))


def make(n_frames, variable_cell):
    def build():
        rng = np.random.default_rng(7)
        n = sum(k for _, k in SPECIES)
        frac = rng.uniform(0, 1, size=(n, 3))
        out = io.StringIO()

        def header(a):
            out.write(" ".join(s for s, _ in SPECIES) + "\n           1\n")
            for row in np.diag([a, a, a + 1.0]):
                out.write(f"    {row[0]:11.6f} {row[1]:11.6f} {row[2]:11.6f}\n")
            out.write("  " + "  ".join(s for s, _ in SPECIES) + "\n")
            out.write("  " + "  ".join(f"{k:4d}" for _, k in SPECIES) + "\n")
        header(14.0)
        for f in range(n_frames):
            if variable_cell and f > 0:
                header(14.0 + 0.001 * f)
            frac = (frac + rng.normal(0, 0.002, size=frac.shape)) % 1.0
            out.write(f"Direct configuration= {f + 1:5d}\n")
            out.write("\n".join(f"   {u:.8f}  {v:.8f}  {w:.8f}" for u, v, w in frac.tolist()))
            out.write("\n")
        return out.getvalue()
    return build


def ours(text):
    return zp.parse_vasp(text)


def peer(text):
    import ase.io
    return ase.io.read(io.StringIO(text), index=":", format="vasp-xdatcar")


def check(s, images):
    assert s.n_frames + 1 == len(images)
    for i in (0, 1, len(images) - 1):
        if i == 0:
            pos, cell = s.positions, s.box_matrix
        elif s.heterogeneous:
            pos = s.frame_positions_flat[3 * s.n_atoms * (i - 1):3 * s.n_atoms * i].reshape(-1, 3)
            cell = s.frame_cells[9 * (i - 1):9 * i].reshape(3, 3)
        else:
            pos, cell = s.frame_positions[i - 1].reshape(-1, 3), s.box_matrix
        np.testing.assert_allclose(pos, images[i].positions, atol=1e-4)
        np.testing.assert_allclose(cell, images[i].cell[:], atol=1e-5)
        assert (s.elements == images[i].numbers).all()


def cases(scale):
    n = max(2, int(400 * scale))
    return [Case("parse_vasp", f"XDATCAR {n:,} frames x 384 atoms{', cell per frame' if v else ''}",
                 make(n, v), ours, peer, "ase.io.read(index=':')", check, input_bytes=lambda t: len(t))
            for v in (False, True)]
