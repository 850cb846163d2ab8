"""Tripos MOL2 files."""
import zerith_parser as zp

from ._show import show

# Benzoic acid with a CRYSIN record, followed by a second molecule that is only counted.
MOL2 = """\
# written for the demo
@<TRIPOS>MOLECULE
benzoic acid
 9 9 1 0 0
SMALL
NO_CHARGES

@<TRIPOS>ATOM
      1 C1          1.3940    0.0000    0.0000 C.ar      1 BEN
      2 C2          0.6970    1.2070    0.0000 C.ar      1 BEN
      3 C3         -0.6970    1.2070    0.0000 C.ar      1 BEN
      4 C4         -1.3940    0.0000    0.0000 C.ar      1 BEN
      5 C5         -0.6970   -1.2070    0.0000 C.ar      1 BEN
      6 C6          0.6970   -1.2070    0.0000 C.ar      1 BEN
      7 C7          2.8840    0.0000    0.0000 C.2       1 BEN
      8 O1          3.5100    1.0600    0.0000 O.co2     1 BEN
      9 O2          3.5100   -1.0600    0.0000 O.co2     1 BEN
@<TRIPOS>BOND
     1     1     2 ar
     2     2     3 ar
     3     3     4 ar
     4     4     5 ar
     5     5     6 ar
     6     6     1 ar
     7     1     7 1
     8     7     8 2
     9     7     9 1
@<TRIPOS>CRYSIN
   12.0000   5.5000   14.2000   90.0000  97.5000   90.0000   14   1
@<TRIPOS>MOLECULE
water
 1 0
@<TRIPOS>ATOM
      1 OW          0.0000    0.0000    0.0000 O.3
"""


def run():
    s = zp.parse_mol2(MOL2)
    show("parse_mol2: benzoic acid with a monoclinic CRYSIN cell", s)
    print(f"   elements {s.elements.tolist()}")
    print(f"   bond orders {s.bond_orders.tolist()} (4 = aromatic)")
