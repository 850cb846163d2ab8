"""Plain and extended XYZ: a trajectory with a cell and a charge column, then a jagged one."""
import numpy as np

import zerith_parser as zp

from demos._show import show


def water_frames(n_frames, rng):
    base = np.array([[0.0, 0.0, 0.0], [0.96, 0.0, 0.0], [-0.24, 0.93, 0.0]])
    out = []
    for f in range(n_frames):
        pos = base + 5.0 + rng.normal(0, 0.02, base.shape)
        comment = ('Lattice="10.0 0.0 0.0 0.0 10.0 0.0 0.0 0.0 10.0" '
                   f'Properties=species:S:1:pos:R:3:charge:R:1:forces:R:3 time={f}.0 pbc="T T T"')
        lines = [f"{s} {x:.6f} {y:.6f} {z:.6f} {q:.3f} 0.0 0.0 0.0"
                 for s, (x, y, z), q in zip("OHH", pos, (-0.834, 0.417, 0.417))]
        out.append(f"3\n{comment}\n" + "\n".join(lines) + "\n")
    return "".join(out)


def run():
    rng = np.random.default_rng(0)
    s = zp.parse_xyz(water_frames(5, rng))
    show("extended XYZ: 5 frames of water in a 10 A cell, charge and force columns", s)
    print(f"   all_positions() {s.all_positions().shape}; charges of frame 0: "
          f"{s.scalar_channels[0][1][0].tolist()}")

    jagged = "3\nwater\nO 0 0 0\nH 0.96 0 0\nH -0.24 0.93 0\n" \
             "5\nmethane\nC 0 0 0\nH 0.63 0.63 0.63\nH -0.63 -0.63 0.63\nH 0.63 -0.63 -0.63\nH -0.63 0.63 -0.63\n"
    s = zp.parse_xyz(jagged)
    show("plain XYZ whose frames differ in atoms (water, then methane)", s)
    print(f"   atoms per frame {[len(f.positions) for f in s]}, bonds per frame {[len(f.bonds) for f in s]}, "
          f"frame 1 elements {s.frame(1).elements.tolist()}")
    try:
        s.all_positions()
    except ValueError as err:
        print(f"   all_positions(): ValueError({str(err)!r})")
    # The flat tables a host reads cover the extra frames; frame_atom_offsets bounds each one's atoms.
    print(f"   frame_atom_offsets {s.frame_atom_offsets.tolist()}, frame_elements {s.frame_elements.tolist()}")
