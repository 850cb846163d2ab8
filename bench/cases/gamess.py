"""parse_gamess on a long GAMESS geometry optimisation log against cclib.

The log is grown from the water-dimer optimisation shipped with
MDAnalysisTests: its opening (input echo, basis, first SCF) and its closing
stay as GAMESS wrote them, and one search step (NSERCH line, coordinate block,
SCF iterations, orbitals, gradient, step control) is repeated with the atoms
moved a little each time, until the log reaches about 25 MB.
"""
import gzip
import io
import re
import warnings

import numpy as np

import zerith_parser as zp

from common import Case

STEP_START = re.compile(r"^1NSERCH=\s*(\d+)", re.M)
ROW = re.compile(r"^( \S+\s+\d+\.\d)\s+(-?\d+\.\d+)\s+(-?\d+\.\d+)\s+(-?\d+\.\d+)$", re.M)


def make(target_bytes):
    def build():
        from MDAnalysisTests import datafiles
        with gzip.open(datafiles.GMS_ASYMOPT, "rt") as f:
            log = f.read()
        starts = [m.start() for m in STEP_START.finditer(log)]
        head, step, tail = log[:starts[1]], log[starts[1]:starts[2]], log[starts[-1]:]
        tail = tail[tail.index("\n") + 1:]  # the last step's own NSERCH line is written below
        rng = np.random.default_rng(11)
        n_steps = max(2, (target_bytes - len(head) - len(tail)) // len(step))
        out = io.StringIO()
        out.write(head)
        for k in range(1, n_steps + 1):
            def move(m):
                x, y, z = (float(v) + rng.normal(0, 0.002) for v in m.group(2, 3, 4))
                return f"{m.group(1)}{x:15.10f}{y:15.10f}{z:15.10f}"
            body = STEP_START.sub(f"1NSERCH={k:4d}", step, count=1)
            out.write(ROW.sub(move, body))
        out.write(f"1NSERCH={n_steps + 1:4d}\n")
        out.write(tail)
        return out.getvalue()
    return build


def ours(text):
    return zp.parse_gamess(text)


def peer(text):
    import cclib
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return cclib.io.ccread(io.StringIO(text))


def check(s, data):
    frames = [s.positions] + [f.reshape(-1, 3) for f in s.frame_positions]
    assert s.elements.tolist() == data.atomnos.tolist() and not s.heterogeneous
    assert len(data.atomcoords) <= len(frames) <= len(data.atomcoords) + 1
    for k in (0, 1, len(data.atomcoords) // 2, len(data.atomcoords) - 1):
        np.testing.assert_allclose(frames[k], data.atomcoords[k], atol=2e-7)


def cases(scale):
    size = int(25e6 * scale)
    return [Case("parse_gamess", f"optimisation log {size / 1e6:.0f} MB", make(size), ours, peer,
                 "cclib ccread", check, input_bytes=lambda t: len(t.encode()), repeat=3)]
