"""Extended XYZ trajectory with a per-atom charge column, against ASE's reader."""
import io

import numpy as np

import zerith_parser as zp

from common import Case, chemfiles_peer

SYMBOLS = np.array(["O", "H", "H", "C", "N"])
BOX = 40.0


def make(n_frames, n_atoms):
    def build():
        rng = np.random.default_rng(42)
        species = SYMBOLS[rng.integers(0, len(SYMBOLS), n_atoms)]
        pos = rng.uniform(0, BOX, size=(n_atoms, 3))
        charge = rng.uniform(-1, 1, n_atoms)
        comment = (f'Lattice="{BOX} 0.0 0.0 0.0 {BOX} 0.0 0.0 0.0 {BOX}" '
                   'Properties=species:S:1:pos:R:3:q:R:1 pbc="T T T"\n')
        out = io.StringIO()
        for f in range(n_frames):
            pos = pos + rng.normal(0, 0.05, size=pos.shape)
            out.write(f"{n_atoms}\n{f'time={f}.0 '}{comment}")
            body = np.char.mod("%-2s", species)
            rows = np.column_stack([pos, charge + 0.001 * f])
            lines = [f"{s} {x:16.8f} {y:16.8f} {z:16.8f} {q:12.8f}"
                     for s, (x, y, z, q) in zip(body, rows.tolist())]
            out.write("\n".join(lines))
            out.write("\n")
        return out.getvalue()
    return build


def ours(text):
    return zp.parse_xyz(text)


def peer(text):
    import ase.io
    return ase.io.read(io.StringIO(text), index=":", format="extxyz")


def check(s, images):
    assert s.n_frames + 1 == len(images) and not s.heterogeneous and s.warnings == []
    np.testing.assert_allclose(s.box_matrix, images[0].cell.array)
    (name, charges), = s.scalar_channels
    assert name == "q" and len(charges) == len(images)
    for i in (0, 1, len(images) - 1):
        pos = s.positions if i == 0 else s.frame_positions[i - 1].reshape(-1, 3)
        np.testing.assert_allclose(pos, images[i].positions, atol=1e-4)
        np.testing.assert_allclose(charges[i], images[i].arrays["q"], atol=1e-6)
        assert (s.elements == images[i].numbers).all()


def cases(scale):
    n_frames = max(2, int(1000 * scale))
    n_atoms = 1000
    return [Case("parse_xyz", f"extXYZ {n_frames:,} frames x {n_atoms:,} atoms",
                 make(n_frames, n_atoms), ours, peer, "ase.io.read(index=':')", check,
                 second=chemfiles_peer("XYZ"), second_name="chemfiles",
                 input_bytes=lambda t: len(t.encode()),
                 output_bytes=lambda s: s.positions.nbytes + s.frame_positions.nbytes
                 + sum(v.nbytes for _, fr in s.scalar_channels for v in fr))]
