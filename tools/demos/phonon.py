"""CASTEP phonon: the crystal of the header, eigenvectors left unread."""
import zerith_parser as zp

from demos._show import show


def run():
    text = (" BEGIN header\n Number of ions         2\n Unit cell vectors (A)\n    5.430000 0 0\n 0 5.430000 0\n"
            " 0 0 5.430000\n Fractional Co-ordinates\n  1  0.00 0.00 0.00  Si 28.0855\n"
            "  2  0.25 0.25 0.25  Si 28.0855\n END header\n     q-pt=    1    0.0 0.0 0.0   1.0\n")
    show("parse_phonon: silicon, fractional ions turned Cartesian", zp.parse_phonon(text))
