"""XSF: a silicon crystal, and an animation with a ghost atom."""
import zerith_parser as zp

from demos._show import show


def run():
    crystal = ("CRYSTAL\nPRIMVEC\n 0 2.715 2.715\n 2.715 0 2.715\n 2.715 2.715 0\n"
               "PRIMCOORD\n 2 1\n 14 0 0 0\n Si 1.3575 1.3575 1.3575\n")
    show("parse_xsf: silicon, primitive cell", zp.parse_xsf(crystal))
    anim = ("ANIMSTEPS 2\nMOLECULE\nATOMS 1\n 8 0 0 0\n 1 0.96 0 0\n -1 5 5 5\n"
            "ATOMS 2\n 8 0 0 0\n 1 0.98 0 0\n -1 5 5 5\n")
    show("parse_xsf: two-step molecule animation with a dummy atom", zp.parse_xsf(anim))
