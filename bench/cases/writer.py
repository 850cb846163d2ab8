"""write_structure: output speed of the XYZ and PDB writers (no peer; MB/s is output text MB/s).

PDB serial numbers stop at 99999, so the PDB case writes the largest structure the
format allows (with residue labels, chains and a CONECT record per atom) while the
XYZ cases write a million atoms."""
import numpy as np

import zerith_parser as zp

from common import Case


def make(n, pdb_extras):
    def build():
        rng = np.random.default_rng(42)
        box = (n / 0.1) ** (1 / 3)  # liquid density: coordinates up to a few hundred angstrom
        pos = rng.uniform(0, box, size=(n, 3)).astype(np.float32)
        el = rng.choice(np.array([1, 1, 8, 6, 7, 16, 26], np.uint8), size=n)
        cell = (np.eye(3) * box).astype(np.float32)
        args = dict(positions=pos, elements=el, box_matrix=cell)
        if pdb_extras:
            args["bonds"] = np.stack([np.arange(n - 1), np.arange(1, n)], axis=1).astype(np.uint32)
            names = ["ALA", "GLY", "SER", "HOH", "LYS"]
            args["atom_labels"] = [f"{names[i % 5]}{i // 10 + 1}" for i in range(n)]
            args["chain_ids"] = bytes(65 + (i // 20000) for i in range(n))
        else:
            args["bonds"] = np.zeros((0, 2), np.uint32)
        return args
    return build


def writer(fmt):
    def run(args):
        return zp.write_structure(fmt, **args)
    return run


def cases(scale):
    n_xyz = int(1_000_000 * scale)
    n_pdb = min(99_999, int(1_000_000 * scale))
    out = []
    for fmt, n, extras, label in (("xyz", n_xyz, False, f"{n_xyz:,} atoms, no cell"),
                                  ("extxyz", n_xyz, False, f"{n_xyz:,} atoms, with cell"),
                                  ("pdb", n_pdb, True, f"{n_pdb:,} atoms, labels, CONECT")):
        run = writer(fmt)
        out.append(Case(f"write_{fmt}", label, make(n, extras), run, None, "",
                        input_bytes=lambda args, run=run: len(run(args).encode()),
                        output_bytes=lambda text: len(text)))
    return out
