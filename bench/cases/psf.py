"""parse_psf_bonds against chemfiles and MDAnalysis on a solvated system in the
extended layout CHARMM-GUI writes: 300,000 atoms of TIP3 water (three bonds
each, with the H-H bond CHARMM keeps for rigid water), their angles, the
per-atom exclusion index and the group list that follow in a real file."""
import warnings

import numpy as np

import zerith_parser as zp

from common import Case, write_temp


def psf_text(n_atoms):
    n_wat = n_atoms // 3
    out = ["PSF EXT CMAP XPLOR\n\n         2 !NTITLE\n* solvated system\n*  DATE:     1/ 1/24\n\n",
           f"{n_atoms:10d} !NATOM\n"]
    names = (("OH2", "OT", -0.834, 15.9994), ("H1", "HT", 0.417, 1.008), ("H2", "HT", 0.417, 1.008))
    for i in range(n_atoms):
        name, typ, q, m = names[i % 3]
        out.append(f"{i + 1:10d} {'SOLV':<8s} {i // 3 + 1:<8d} {'TIP3':<8s} {name:<8s} {typ:<6s}"
                   f"{q:14.6f}{m:14.4f}           0\n")

    def section(count, title, ints, per_line):
        out.append(f"\n{count:10d} !{title}\n")
        for k in range(0, len(ints), per_line):
            out.append("".join(f"{v:10d}" for v in ints[k:k + per_line]) + "\n")

    o = np.arange(n_wat) * 3 + 1
    bonds = np.stack([o, o + 1, o, o + 2, o + 1, o + 2], axis=1).ravel().tolist()
    section(3 * n_wat, "NBOND: bonds", bonds, 8)
    section(n_wat, "NTHETA: angles", np.stack([o + 1, o, o + 2], axis=1).ravel().tolist(), 9)
    section(0, "NPHI: dihedrals", [], 8)
    section(0, "NIMPHI: impropers", [], 8)
    section(0, "NDON: donors", [], 8)
    section(0, "NACC: acceptors", [], 8)
    section(0, "NNB", [0] * n_atoms, 8)
    out.append(f"\n{n_wat:10d}{0:10d} !NGRP NST2\n")
    groups = np.stack([o - 1, np.ones(n_wat, int), np.zeros(n_wat, int)], axis=1).ravel().tolist()
    for k in range(0, len(groups), 9):
        out.append("".join(f"{v:10d}" for v in groups[k:k + 9]) + "\n")
    out.append(f"\n{0:10d} !MOLNT\n\n{0:10d}{0:10d} !NUMLP NUMLPH\n\n{0:10d} !NCRTERM: cross-terms\n\n")
    return "".join(out)


def make(n):
    def build():
        text = psf_text(n)
        return text, write_temp(text, ".psf")
    return build


def ours(data):
    return zp.parse_psf_bonds(data[0])


def chemfiles_bonds(data):
    import chemfiles
    with chemfiles.Trajectory(data[1]) as t:
        # A view into the frame's memory: the frame and its topology are held
        # until the bonds are copied out.
        frame = t.read()
        topology = frame.topology
        return np.array(topology.bonds)


def mdanalysis_bonds(data):
    import MDAnalysis as mda
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return mda.Universe(data[1]).bonds.indices


def check(bonds, theirs):
    theirs = np.sort(np.asarray(theirs, dtype=np.int64), axis=1)
    assert len(bonds) == len(theirs)
    assert {tuple(b) for b in bonds.tolist()} == {tuple(b) for b in theirs.tolist()}


def cases(scale):
    n = int(300_000 * scale) // 3 * 3
    size = lambda d: len(d[0])  # noqa: E731
    return [Case("parse_psf_bonds", f"{n:,} atoms, extended layout", make(n), ours, chemfiles_bonds,
                 "chemfiles Trajectory", check, input_bytes=size),
            Case("parse_psf_bonds", f"{n:,} atoms, extended layout (MDAnalysis)", make(n), ours, mdanalysis_bonds,
                 "MDAnalysis Universe", check, input_bytes=size)]
