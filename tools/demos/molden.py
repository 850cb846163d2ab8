"""Molden: atoms in atomic units among basis and orbital sections, then an optimisation history."""
import zerith_parser as zp

from demos._show import show

WATER = ("[Molden Format]\n[Title]\n water\n[Atoms] AU\n"
         "O     1    8     0.000000    0.000000    0.221665\n"
         "H     2    1     0.000000    1.430901   -0.886659\n"
         "H     3    1     0.000000   -1.430901   -0.886659\n"
         "[GTO]\n  1 0\n s    1 1.00\n  0.1309756377D+03  0.4301284983D+00\n\n"
         "[MO]\n Sym=     1a1\n Ene= -0.2055E+02\n Spin= Alpha\n Occup=   2.000000\n   1   0.994\n")

HISTORY = ("[Molden Format]\n[Atoms] Angs\nC 1 6 0.0 0.0 0.0\nO 2 8 1.2 0.0 0.0\n"
           "[GEOMETRIES] XYZ\n2\nstep 1\nC 0.0 0.0 0.0\nO 1.25 0.0 0.0\n"
           "2\nstep 2\nC 0.0 0.0 0.0\nO 1.13 0.0 0.0\n[GEOCONV]\nenergy\n -112.1\n -112.3\n")


def run():
    s = zp.parse_molden(WATER)
    show("Molden: water in bohr, [GTO] and [MO] passed over", s)
    s = zp.parse_molden(HISTORY)
    show("Molden: [GEOMETRIES] XYZ optimisation path of CO (wins over [Atoms])", s)
    print(f"   O-C distance per frame: {[float(f.positions[1, 0]) for f in s]}")
