"""Magres: the atoms block of an NMR calculation, lengths in bohr."""
import zerith_parser as zp

from demos._show import show


def run():
    text = ("#$magres-abinitio-v1.0\n[atoms]\nunits lattice Angstrom\nlattice 8 0 0 0 8 0 0 0 8\n"
            "units atom Bohr\natom C C 1 0 0 0\natom H H 1 2.06 0 0\n[/atoms]\n"
            "[magres]\nunits ms ppm\nms C 1 1 0 0 0 1 0 0 0 1\n[/magres]\n")
    s = zp.parse_magres(text)
    show("parse_magres: C-H in bohr, lattice in angstrom", s)
