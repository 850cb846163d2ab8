"""XTC trajectory: a few water molecules written by MDAnalysis, read back."""
import os
import tempfile
import warnings

import numpy as np

import zerith_parser as zp

from demos._show import show_trajectory


def run():
    try:
        import MDAnalysis as mda
    except ImportError:
        print("== parse_xtc: skipped (MDAnalysis is not installed; it writes the example file)")
        return
    warnings.filterwarnings("ignore", module="MDAnalysis")
    rng = np.random.default_rng(0)
    n_mol, edge = 20, 12.0
    oxygens = rng.uniform(0, edge, size=(n_mol, 3))
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "water.xtc")
        u = mda.Universe.empty(3 * n_mol, trajectory=True)
        with mda.Writer(path, 3 * n_mol) as w:
            for f in range(4):
                o = oxygens + 0.2 * f
                h1, h2 = o + [0.9572, 0, 0], o + [-0.24, 0.927, 0]
                u.atoms.positions = np.stack([o, h1, h2], axis=1).reshape(-1, 3)
                u.dimensions = [edge + 0.1 * (f >= 2), edge, edge, 90, 90, 90]  # the box grows at frame 2
                u.trajectory.ts.time = 0.5 * f
                w.write(u.atoms)
        with open(path, "rb") as fh:
            data = fh.read()
    t = zp.parse_xtc(data)
    show_trajectory(f"parse_xtc: {len(data)} bytes written by MDAnalysis", t)
    print(f"   first atom, frame 0: {t.frame(0).positions[0].tolist()} A (stored 1/1000 nm, read x10)")
    if t.varies_cell:
        print(f"   cell varies: a per frame {[float(f.box_matrix[0, 0]) for f in t]}")
    print(f"   all_positions(): {t.all_positions().shape}, the box change notwithstanding")
