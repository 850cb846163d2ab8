"""LAMMPS: a data file with masses, charges and bonds; a dump whose box tilts
and whose atom count drops, read as frames and as a multi-frame structure."""
import zerith_parser as zp

from demos._show import show, show_trajectory

DATA = """water pair via write_data

6 atoms # two waters
4 bonds
2 atom types
0.0 20.0 xlo xhi
0.0 20.0 ylo yhi
0.0 20.0 zlo zhi
2.0 0.0 0.0 xy xz yz

Masses

1 15.9994
2 1.008

Atoms # full

1 1 1 -0.8476 5.0 5.0 5.0 0 0 0
2 1 2 0.4238 5.96 5.0 5.0 0 0 0
3 1 2 0.4238 4.76 5.93 5.0 0 0 0
4 2 1 -0.8476 12.0 12.0 12.0 0 0 0
5 2 2 0.4238 12.96 12.0 12.0 0 0 0
6 2 2 0.4238 11.76 12.93 12.0 0 0 0

Bonds

1 1 1 2
2 1 1 3
3 1 4 5
4 1 4 6
"""


def dump_frame(step, atoms):
    # A triclinic box: x 0..10 with tilt xy = 2, so the bounds span 0..12.
    head = (f"ITEM: TIMESTEP\n{step}\nITEM: NUMBER OF ATOMS\n{len(atoms)}\n"
            "ITEM: BOX BOUNDS xy xz yz pp pp pp\n0 12 2\n0 10 0\n0 10 0\n"
            "ITEM: ATOMS id type xs ys zs c_pe\n")
    return head + "".join(f"{i} {t} {xs} {ys} {zs} {pe}\n" for i, t, xs, ys, zs, pe in atoms)


def run():
    s = zp.parse_lammps_data(DATA)
    show("parse_lammps_data: two waters, full style, tilted box", s)
    print(f"   elements from masses {s.elements.tolist()}, bonds {s.bonds.tolist()}")
    print(f"   charges {dict(s.scalar_channels)['charge'][0].tolist()}")

    atoms = [(2, 2, 0.596, 0.5, 0.5, -0.5), (1, 1, 0.5, 0.5, 0.5, -1.5), (3, 2, 0.476, 0.593, 0.5, -0.5)]
    text = dump_frame(0, atoms) + dump_frame(100, atoms) + dump_frame(200, atoms[:2])
    t = zp.parse_lammpstrj(text)
    show_trajectory("parse_lammpstrj: 3 frames, scaled coordinates in a tilted box, 3 then 2 atoms", t)
    print(f"   atoms per frame {[len(f.positions) for f in t]}, type ids {t.frame_elements.tolist()}")
    print(f"   atom 1 (sorted by id) at {t.frame(0).positions[0].tolist()}")
    s = zp.parse_lammpstrj_structure(text)
    show("parse_lammpstrj_structure: the same dump, type ids as elements", s)
