"""GRO: two frames of a water box, high-precision columns, a box that changes."""
import zerith_parser as zp

from demos._show import show


def run():
    waters = [(0.126, 0.639, 0.322), (0.762, 0.151, 0.924), (0.441, 0.935, 0.510)]
    blocks = []
    for frame, box in enumerate((1.2, 1.25)):
        lines = [f"water box, t= {frame * 10.0:.1f}", f"{3 * len(waters):5d}"]
        for m, (x, y, z) in enumerate(waters):
            x += 0.01 * frame
            for k, (name, dx, dy) in enumerate((("OW", 0, 0), ("HW1", 0.09572, 0), ("HW2", -0.024, 0.0927))):
                i = 3 * m + k
                # 10-byte fields with 5 decimals, then velocities: both read without settings.
                lines.append(f"{m + 1:5d}SOL  {name:>5}{i + 1:5d}{x + dx:10.5f}{y + dy:10.5f}{z:10.5f}"
                             f"{0.1:8.4f}{-0.2:8.4f}{0.3:8.4f}")
        lines.append(f"{box:10.5f}{box:10.5f}{box:10.5f}")
        blocks.append("\n".join(lines) + "\n")
    s = zp.parse_gro("".join(blocks))
    show("parse_gro: 3 waters, 2 frames, 10-byte coordinate fields, box 12 then 12.5 A", s)
    print(f"   elements {s.elements.tolist()}, bonds {s.bonds.tolist()}")
    print(f"   second frame's box diagonal: {s.frame(1).box_matrix.diagonal().tolist()}")
