"""AMBER: a water topology with its restart (velocities and the box after a
constant-pressure run), and coordinates whose fields fill all twelve columns."""
import pathlib
import sys

import zerith_parser as zp

from demos._show import show

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))
from fixtures import amber as fx  # noqa: E402


def run():
    s = zp.parse_prmtop(fx.WATER)
    show("parse_prmtop: one TIP3P water, atoms at the origin", s)
    print(f"   elements {s.elements.tolist()}, bonds {s.bonds.tolist()}")
    s = zp.parse_amber(fx.WATER, fx.WATER_RST7)
    show("parse_amber: the same water with a restart that carries velocities and a box", s)
    touching = "TITLE\n     3\n-100.1234567-200.7654321   1.0000000-300.5000000-400.2500000-500.1250000\n" \
               "   7.0000000   8.0000000-999.9999999\n"
    s = zp.parse_amber(fx.WATER, touching)
    print(f"   fields that touch (-100.1234567-200.7654321...) read per column: {s.positions.tolist()}")
