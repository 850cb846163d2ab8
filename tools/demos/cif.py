"""Small-molecule CIF: an asymmetric unit with symmetry operations reported as text,
fractional sites with standard uncertainties, and bonds through the cell faces."""
import zerith_parser as zp

from demos._show import show

TEXT = """data_demo
_cell_length_a    7.4000(3)
_cell_length_b    8.2000(3)
_cell_length_c    6.9000(2)
_cell_angle_alpha 90
_cell_angle_beta  101.25(4)
_cell_angle_gamma 90
_symmetry_space_group_name_H-M 'P 21/c'
loop_
_symmetry_equiv_pos_site_id
_symmetry_equiv_pos_as_xyz
1 'x, y, z'
2 '-x, y+1/2, -z+1/2'
3 '-x, -y, -z'
4 'x, -y-1/2, z-1/2'
loop_
_atom_site_label
_atom_site_type_symbol
_atom_site_fract_x
_atom_site_fract_y
_atom_site_fract_z
O1 O 0.9810(2) 0.1250(2) 0.4370(3)
C1 C 0.1480(3) 0.1010(3) 0.4630(4)
C2 C 0.2360(3) 0.2450(3) 0.5390(4)
N1 N 0.4120(3) 0.2260(3) 0.5770(4)
H1 H 0.9300 0.0500 0.3500
"""


def run():
    s = zp.parse_cif(TEXT)
    show("parse_cif: monoclinic asymmetric unit, symmetry operations kept as text", s)
    print(f"   symmetry operations ({len(s.symmetry_ops)}, not applied): {s.symmetry_ops}")
    print(f"   bonds (minimum image through the cell): {s.bonds.tolist()}")
