"""The XML structure formats: CML, Chem3D XML / CDXML and Odyssey data."""
import zerith_parser as zp

from ._show import show

# Rock salt as CML: cell scalars and fractional coordinates, no bonds (inferred).
CML = """\
<?xml version="1.0"?>
<molecule id="NaCl" xmlns="http://www.xml-cml.org/schema">
 <crystal>
  <scalar title="a" units="units:angstrom">5.64</scalar>
  <scalar title="b" units="units:angstrom">5.64</scalar>
  <scalar title="c" units="units:angstrom">5.64</scalar>
 </crystal>
 <atomArray>
  <atom id="a1" elementType="Na" xFract="0" yFract="0" zFract="0"/>
  <atom id="a2" elementType="Cl" xFract="0.5" yFract="0" zFract="0"/>
 </atomArray>
</molecule>
"""

# Formaldehyde drawn in a CDXML page: points in the drawing's plane, atomic numbers.
CDXML = """\
<?xml version="1.0" encoding="UTF-8" ?>
<!DOCTYPE CDXML SYSTEM "http://www.cambridgesoft.com/xml/cdxml.dtd" >
<CDXML><page><fragment>
 <n id="1" p="100 200"/><n id="2" p="114.4 200" Element="8"/>
 <b B="1" E="2" Order="2"/>
</fragment></page></CDXML>
"""

# Water in Odyssey's text flavour: charge and multiplicity, Z x y z lines, labels.
ODYSSEY = """\
water
0 1
8 0.000 0.000 0.000
1 0.957 0.000 0.000
1 -0.240 0.927 0.000
ENDCART
ATOMLABELS
"O1"
"H1"
"H2"
ENDATOMLABELS
"""


def run():
    show("parse_cml: rock salt from cell scalars and fractional coordinates", zp.parse_cml(CML))
    s = zp.parse_c3xml(CDXML)
    show("parse_c3xml: a CDXML drawing (2-D, bond order from the file)", s)
    print(f"   bond orders {s.bond_orders.tolist()}")
    show("parse_odydata: Odyssey text flavour, bonds inferred", zp.parse_odydata(ODYSSEY))
