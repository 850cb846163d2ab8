"""parse_top_bonds_from_path against MDAnalysis and ParmEd on GROMACS
topologies: MDAnalysisTests' gromacs_ala10.top (written by pdb2gmx) with the
force field it names taken from Debian's gromacs-data, and systems built from
the force-field folders of gromacs-data (every water model with the ions and
the small molecules shipped beside it).

The force-field files include their neighbours by bare name ("ffbonded.itp"),
which are found beside the including file; the GROMOS water models choose their
atoms with #ifndef HEAVY_H, so reading both branches would shift every later
molecule. MDAnalysis reads with its own preprocessor (no symbols defined).
"""
import glob
import os
import shutil
import warnings

import numpy as np
import pytest

import zerith_parser as zp

TOPDIR = "/usr/share/gromacs/top"
FORCE_FIELDS = sorted(glob.glob(os.path.join(TOPDIR, "*.ff")))
needs_gromacs_data = pytest.mark.skipif(not FORCE_FIELDS, reason="Debian gromacs-data is not installed")


def pairs(bonds):
    return {tuple(sorted(b)) for b in np.asarray(bonds).tolist()}


def mdanalysis_bonds(path):
    mda = pytest.importorskip("MDAnalysis")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        u = mda.Universe(path, topology_format="ITP", infer_system=True, include_dir=TOPDIR)
    return pairs(u.bonds.indices)


def molecule_types(path):
    """Names of the [ moleculetype ] blocks of an .itp, read by hand."""
    names, awaiting = [], False
    with open(path, encoding="latin-1") as f:
        for line in f:
            data = line.split(";")[0].strip()
            if not data or data.startswith("#"):
                continue
            if data.startswith("["):
                awaiting = data.strip("[] ").lower() == "moleculetype"
            elif awaiting:
                names.append(data.split()[0])
                awaiting = False
    return names


@pytest.fixture
def ala10(tmp_path):
    datafiles = pytest.importorskip("MDAnalysisTests.datafiles")
    if not os.path.isdir(os.path.join(TOPDIR, "gromos54a7.ff")):
        pytest.skip("Debian gromacs-data is not installed")
    shutil.copy(datafiles.GMX_TOP, tmp_path / "topol.top")
    shutil.copy(datafiles.ITP, tmp_path)
    # The topology names an edited copy of GROMOS 54A7; the bonds come from
    # the molecule files, so the stock folder stands in for it.
    os.symlink(os.path.join(TOPDIR, "gromos54a7.ff"), tmp_path / "gromos54a7_edited.ff")
    return str(tmp_path / "topol.top")


def test_ala10_as_mdanalysis_reads_it(ala10):
    bonds = zp.parse_top_bonds_from_path(ala10)
    assert pairs(bonds) == mdanalysis_bonds(ala10) and len(pairs(bonds)) == len(bonds)


def test_ala10_in_the_order_parmed_lists(ala10):
    parmed = pytest.importorskip("parmed")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        top = parmed.gromacs.GromacsTopologyFile(ala10, parametrize=False)
    theirs = np.array([sorted((b.atom1.idx, b.atom2.idx)) for b in top.bonds], dtype=np.uint32)
    # ParmEd lists each molecule's bonds in file order, copy after copy, as we do.
    np.testing.assert_array_equal(zp.parse_top_bonds_from_path(ala10), theirs)


@needs_gromacs_data
@pytest.mark.parametrize("ff", FORCE_FIELDS, ids=os.path.basename)
def test_force_field_systems_as_mdanalysis_reads_them(tmp_path, ff):
    itps = [p for p in sorted(glob.glob(os.path.join(ff, "*.itp")))
            if not os.path.basename(p).startswith(("ff", "forcefield", "posre"))]
    waters = [p for p in itps if molecule_types(p) == ["SOL"]]
    others = [p for p in itps if p not in waters and molecule_types(p)]
    assert waters
    # Each molecule file alone after two waters, then every water model with
    # all the molecule files MDAnalysis reads: the offsets of everything
    # after a water depend on its atoms being counted once.
    def compare(k, water, extra):
        top = tmp_path / f"system{k}.top"
        names = [n for p in extra for n in molecule_types(p)]
        lines = [f'#include "{ff}/forcefield.itp"', f'#include "{water}"']
        lines += [f'#include "{p}"' for p in extra]
        lines += ["[ system ]", "test", "[ molecules ]", "SOL 2"] + [f"{n} {i % 3 + 1}" for i, n in enumerate(names)]
        lines += ["SOL 1"]
        top.write_text("\n".join(lines) + "\n")
        try:
            theirs = mdanalysis_bonds(str(top))
        except (IndexError, ValueError):
            return False  # MDAnalysis needs a function type on every bond line (urea.itp has none)
        bonds = zp.parse_top_bonds_from_path(str(top))
        assert pairs(bonds) == theirs, (water, extra)
        assert len(pairs(bonds)) == len(bonds)
        return True

    readable = [p for k, p in enumerate(others) if compare(k, waters[0], [p])]
    for k, water in enumerate(waters):
        assert compare(len(others) + k, water, readable)
