"""Printing shared by the demo sections."""


def show(title, s):
    print(f"== {title}")
    print(f"   atoms {s.n_atoms}, frames {len(s)}, bonds {len(s.bonds)}, "
          f"heterogeneous {s.heterogeneous}")
    if s.n_atoms:
        print(f"   first atom: element {int(s.elements[0])} at {s.positions[0].tolist()}")
    if s.box_matrix.any():
        print("   cell rows:", "; ".join(" ".join(f"{v:.3f}" for v in row) for row in s.box_matrix))
    for name, frames in s.scalar_channels:
        print(f"   channel {name!r}: {len(frames)} frame(s)")
    for w in s.warnings:
        print("   warning:", w)


def show_trajectory(title, t):
    print(f"== {title}")
    print(f"   atoms {t.n_atoms}, frames {len(t)}, timestep {t.timestep_ps} ps, "
          f"heterogeneous {t.heterogeneous}")
