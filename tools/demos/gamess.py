"""GAMESS output: each coordinate block of an optimisation is a frame; an ECP centre keeps its element."""
import zerith_parser as zp

from demos._show import show

HEAD = "   ATOM   CHARGE       X              Y              Z\n" \
       " ------------------------------------------------------------\n"


def block(unit, rows):
    return f" COORDINATES OF ALL ATOMS ARE ({unit})\n" + HEAD + "".join(
        f" {n:<10}{q:5.1f}{x:15.10f}{y:15.10f}{z:15.10f}\n" for n, q, x, y, z in rows) + "\n"


def run():
    steps = [[("O", 8.0, 0.0, 0.0, 0.08), ("H", 1.0, 0.70 + d, 0.0, -0.62), ("H", 1.0, -0.70 - d, 0.0, -0.62)]
             for d in (0.0, 0.03, 0.05)]
    log = "".join(block("ANGS", rows) + f" NSERCH={k:4d}  ENERGY= -75.98\n\n" for k, rows in enumerate(steps))
    s = zp.parse_gamess(log)
    show("GAMESS: three optimisation steps of water", s)
    # With an effective core potential the charge column holds what the core
    # leaves: potassium prints 9.0, and the label names the element.
    s = zp.parse_gamess(block("BOHR", [("K", 9.0, 0, 0, -1.09), ("O", 8.0, 0, 0, 3.95),
                                       ("H", 1.0, 0, -1.43, 5.04), ("H", 1.0, 0, 1.43, 5.04)]))
    show("GAMESS: K+ with a ten-electron core next to water, in bohr", s)
    print(f"   elements {s.elements.tolist()}")
