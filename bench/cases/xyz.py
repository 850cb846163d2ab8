"""Extended XYZ trajectory of a water box written by ASE itself (8 decimals, a
charge column, the cell), against ASE's reader and chemfiles."""
import io

import numpy as np

import zerith_parser as zp

from common import Case, chemfiles_peer

# Liquid water at 1 g/cm3: 333 molecules fill a cube of 21.5 angstrom.
N_WATERS = 333
BOX = 21.5
OH = 0.9572
HOH = np.radians(104.52)


def water_box(rng):
    """Molecules on a jittered lattice, each turned at random."""
    side = int(np.ceil(N_WATERS ** (1 / 3)))
    sites = np.stack(np.meshgrid(*[np.arange(side)] * 3, indexing="ij"), -1).reshape(-1, 3)[:N_WATERS]
    centres = (sites + 0.5) * (BOX / side) + rng.normal(0, 0.2, (N_WATERS, 3))
    local = np.array([[0, 0, 0], [OH, 0, 0], [OH * np.cos(HOH), OH * np.sin(HOH), 0]])
    q, _ = np.linalg.qr(rng.normal(size=(N_WATERS, 3, 3)))
    return (centres[:, None, :] + local @ q).reshape(-1, 3)


def make(n_frames):
    def build():
        import ase
        import ase.io
        rng = np.random.default_rng(42)
        pos = water_box(rng)
        atoms = ase.Atoms("OH2" * N_WATERS, positions=pos, cell=[BOX] * 3, pbc=True)
        atoms.arrays["q"] = np.tile([-0.834, 0.417, 0.417], N_WATERS)
        images = []
        for f in range(n_frames):
            image = atoms.copy()
            image.positions = pos + rng.normal(0, 0.05, pos.shape)
            image.arrays["q"] = atoms.arrays["q"] + rng.normal(0, 0.01, len(atoms))
            images.append(image)
        out = io.StringIO()
        ase.io.write(out, images, format="extxyz")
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
        np.testing.assert_allclose(pos, images[i].positions, atol=1e-5)
        np.testing.assert_allclose(charges[i], images[i].arrays["q"], atol=1e-7)
        assert (s.elements == images[i].numbers).all()


def cases(scale):
    n_frames = max(2, int(1000 * scale))
    n_atoms = 3 * N_WATERS
    return [Case("parse_xyz", f"extXYZ water box, {n_frames:,} frames x {n_atoms:,} atoms (ASE-written)",
                 make(n_frames), ours, peer, "ase.io.read(index=':')", check,
                 second=chemfiles_peer("XYZ"), second_name="chemfiles",
                 input_bytes=lambda t: len(t.encode()),
                 output_bytes=lambda s: s.positions.nbytes + s.frame_positions.nbytes
                 + sum(v.nbytes for _, fr in s.scalar_channels for v in fr))]
