"""VASP: a POSCAR with selective dynamics, and an XDATCAR whose cell grows."""
import zerith_parser as zp

from demos._show import show


def run():
    poscar = ("rock salt\n1.0\n5.64 0 0\n0 5.64 0\n0 0 5.64\nNa Cl\n1 1\nSelective dynamics\nDirect\n"
              "0 0 0 F F F\n0.5 0.5 0.5 T T T\n")
    show("parse_vasp: POSCAR, NaCl, sodium fixed by selective dynamics", zp.parse_vasp(poscar))
    frames = []
    for k, a in enumerate((3.57, 3.60, 3.63)):
        # ASE writes the formula, here "C", as the comment of every header.
        frames.append(f"C\n1\n{a} 0 0\n0 {a} 0\n0 0 {a}\nC\n2\nDirect configuration= {k + 1}\n0 0 0\n0.25 0.25 0.25\n")
    s = zp.parse_vasp("".join(frames))
    show("parse_vasp: XDATCAR, diamond, a cell per frame", s)
    print(f"   cell a per frame: {[float(f.box_matrix[0, 0]) for f in s]}")
