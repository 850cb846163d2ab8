"""Distance bond inference and the default bond source."""
import numpy as np

import zerith_parser as zp


def run():
    rng = np.random.default_rng(0)
    n = 3000
    # Water-like liquid: an oxygen and two hydrogens per molecule at ~1 g/cm3.
    box = (n / 3 / 0.0334) ** (1 / 3)
    o = rng.uniform(0, box, size=(n // 3, 3)).astype(np.float32)
    h1 = o + np.array([0.96, 0, 0], np.float32)
    h2 = o + np.array([-0.24, 0.93, 0], np.float32)
    pos = np.stack([o, h1, h2], axis=1).reshape(-1, 3)
    el = np.tile(np.array([8, 1, 1], np.uint8), n // 3)
    bonds = zp.infer_bonds_vdw(el, pos)
    print(f"== infer_bonds_vdw on {n} water-like atoms in a {box:.1f} A box: {len(bonds)} bonds")
    for name in ("1abc.pdb", "water.xyz", "ligand.SDF"):
        print(f"   default_bond_source({name!r}) = {zp.default_bond_source(name)!r}")
