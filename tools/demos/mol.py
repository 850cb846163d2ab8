"""MDL Molfile (V2000 and V3000) and SD files."""
import zerith_parser as zp

from ._show import show

# Glycine zwitterion with a 13C label, written in V2000 columns with a property block.
V2000 = """\
glycine
  zerith          3D

  5  4  0  0  0  0  0  0  0  0999 V2000
   -1.2290    0.4880    0.0000 N   0  0  0  0  0  0  0  0  0  0  0  0
    0.0560   -0.1960    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0
    1.2080    0.7650    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0
    2.3620    0.3250    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0
    0.9190    1.9660    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0
  1  2  1  0
  2  3  1  0
  3  4  1  0
  3  5  2  0
M  CHG  2   1   1   4  -1
M  ISO  1   3  13
M  END
> <SOURCE>
demo

$$$$
"""

# The same molecule as V3000, one atom line continued over two lines.
V3000 = """\
glycine
  zerith          3D

  0  0  0     0  0            999 V3000
M  V30 BEGIN CTAB
M  V30 COUNTS 5 4 0 0 0
M  V30 BEGIN ATOM
M  V30 1 N -1.229 0.488 0 0 CHG=1
M  V30 2 C 0.056 -0.196 0 0
M  V30 3 C 1.208 0.765 0 0 -
M  V30 MASS=13
M  V30 4 O 2.362 0.325 0 0 CHG=-1
M  V30 5 O 0.919 1.966 0 0
M  V30 END ATOM
M  V30 BEGIN BOND
M  V30 1 1 1 2
M  V30 2 1 2 3
M  V30 3 1 3 4
M  V30 4 2 3 5
M  V30 END BOND
M  V30 END CTAB
M  END
"""


def run():
    for title, text in [("parse_mol: V2000 record of a two-record SD file", V2000 + V2000),
                        ("parse_mol: V3000 molfile", V3000)]:
        s = zp.parse_mol(text)
        show(title, s)
        print(f"   bonds {s.bonds.tolist()} orders {s.bond_orders.tolist()}")
        for name, frames in s.scalar_channels:
            print(f"   {name}: {frames[0].tolist()}")
