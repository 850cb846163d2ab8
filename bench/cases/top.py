"""parse_top_bonds_from_path against MDAnalysis (ITP parser, whole system) on
a solvated protein as pdb2gmx lays it out: a top file including a force-field
style parameter file, a protein .itp (atoms, bonds, pairs, angles and
dihedrals of a 3,000-residue chain) and a rigid-water .itp with #ifdef
branches, then 100,000 water copies in [ molecules ]."""
import os
import tempfile
import warnings

import numpy as np

import zerith_parser as zp

from common import Case


def protein_itp(n_res):
    # Ten atoms per residue: a backbone N-CA-C(=O) with a six-atom side chain.
    atoms, bonds, angles, dihedrals = [], [], [], []
    names = ("N", "H", "CA", "HA", "CB", "HB1", "HB2", "CG", "C", "O")
    types = ("N", "H", "CH1", "HC", "CH2", "HC", "HC", "CH3", "C", "O")
    for r in range(n_res):
        base = 10 * r + 1
        for k in range(10):
            atoms.append(f"{base + k:6d} {types[k]:>6s} {r + 1:6d} {'LEU':>6s} {names[k]:>6s} {base + k:6d}"
                         f"{0.1:11.3f}{12.011:11.3f}\n")
        local = [(0, 1), (0, 2), (2, 3), (2, 4), (4, 5), (4, 6), (4, 7), (2, 8), (8, 9)]
        bonds += [(base + a, base + b) for a, b in local]
        if r > 0:
            bonds.append((base - 2, base))  # peptide bond C(i-1)-N(i)
        angles += [(base, base + 2, base + 4), (base, base + 2, base + 8), (base + 2, base + 8, base + 9)]
        dihedrals += [(base, base + 2, base + 4, base + 7), (base + 1, base, base + 2, base + 8)]
    out = ["[ moleculetype ]\n; Name            nrexcl\nProtein_chain_A     3\n\n[ atoms ]\n"
           ";   nr       type  resnr residue  atom   cgnr     charge       mass\n"]
    out += atoms
    out.append("\n[ bonds ]\n;  ai    aj funct            c0            c1\n")
    out += [f"{a:5d} {b:5d}     2    gb_27\n" for a, b in bonds]
    out.append("\n[ pairs ]\n")
    out += [f"{d[0]:5d} {d[3]:5d}     1\n" for d in dihedrals]
    out.append("\n[ angles ]\n")
    out += [f"{a:5d} {b:5d} {c:5d}     2    ga_13\n" for a, b, c in angles]
    out.append("\n[ dihedrals ]\n")
    out += [f"{a:5d} {b:5d} {c:5d} {d:5d}     1    gd_34\n" for a, b, c, d in dihedrals]
    out.append("\n#ifdef POSRES\n#include \"posre.itp\"\n#endif\n")
    return "".join(out)


WATER = """[ moleculetype ]
; molname\tnrexcl
SOL\t\t2

[ atoms ]
#ifndef HEAVY_H
     1     OW      1    SOL     OW      1      -0.82   15.99940
     2      H      1    SOL    HW1      1       0.41    1.00800
     3      H      1    SOL    HW2      1       0.41    1.00800
#else
     1     OW      1    SOL     OW      1      -0.82    9.95140
     2      H      1    SOL    HW1      1       0.41    4.03200
     3      H      1    SOL    HW2      1       0.41    4.03200
#endif

#ifndef FLEXIBLE
[ settles ]
1\t1\t0.1\t0.16330

[ exclusions ]
1\t2\t3
2\t1\t3
3\t1\t2
#else
[ bonds ]
1\t2\t1\t0.1\t345000\t0.1     345000
1\t3\t1\t0.1\t345000\t0.1     345000
#endif
"""

FORCEFIELD = """[ defaults ]
; nbfunc        comb-rule       gen-pairs       fudgeLJ fudgeQQ
  1             1               no              1.0     1.0

[ atomtypes ]
    OW    8      0.000      0.000     A  0.0026173456  2.634129e-06
     H    1      0.000      0.000     A             0             0
     N    7      0.000      0.000     A  0.0024364096  2.319529e-06
   CH1    6      0.000      0.000     A   0.006031936  9.70225e-05
   CH2    6      0.000      0.000     A  0.0074684164  3.3965584e-05
   CH3    6      0.000      0.000     A  0.0096138025  2.6646244e-05
     C    6      0.000      0.000     A  0.0023406244  4.937284e-06
     O    8      0.000      0.000     A  0.0022619536  1e-06
    HC    1      0.000      0.000     A   8.464e-05    1.5129e-08

#define gb_27       0.1530  7.1500e+06
#define ga_13     109.50  5.2000e+02
#define gd_34     0.000       5.92          3
"""


def make(n_res, n_water):
    def build():
        d = tempfile.mkdtemp(prefix="zerith_bench_top_")
        os.mkdir(os.path.join(d, "ff"))
        with open(os.path.join(d, "ff", "forcefield.itp"), "w") as f:
            f.write(FORCEFIELD)
        with open(os.path.join(d, "ff", "spc.itp"), "w") as f:
            f.write(WATER)
        with open(os.path.join(d, "protein.itp"), "w") as f:
            f.write(protein_itp(n_res))
        path = os.path.join(d, "topol.top")
        with open(path, "w") as f:
            f.write('; generated\n#include "ff/forcefield.itp"\n\n#include "protein.itp"\n\n'
                    '; water topology\n#include "ff/spc.itp"\n\n[ system ]\nProtein in water\n\n'
                    f'[ molecules ]\n; Compound        #mols\nProtein_chain_A     1\nSOL         {n_water}\n')
        return path
    return build


def ours(path):
    return zp.parse_top_bonds_from_path(path)


def peer(path):
    import MDAnalysis as mda
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        u = mda.Universe(path, topology_format="ITP", infer_system=True)
    return u.bonds.indices


def check(bonds, theirs):
    theirs = np.sort(np.asarray(theirs, dtype=np.int64), axis=1)
    assert len(bonds) == len(theirs)
    assert {tuple(b) for b in bonds.tolist()} == {tuple(b) for b in theirs.tolist()}


def cases(scale):
    n_water = int(100_000 * scale)
    n_res = max(1, int(3_000 * scale))
    total = 10 * n_res + 3 * n_water
    return [Case("parse_top_bonds_from_path", f"protein + {n_water:,} waters ({total:,} atoms)", make(n_res, n_water),
                 ours, peer, "MDAnalysis ITP Universe", check,
                 input_bytes=lambda p: sum(os.path.getsize(os.path.join(r, f))
                                           for r, _, fs in os.walk(os.path.dirname(p)) for f in fs))]
