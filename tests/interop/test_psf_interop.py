"""parse_psf_bonds against ParmEd and MDAnalysis on the PSF files of
MDAnalysisTests (written by CHARMM, CHARMM-GUI, VMD psfgen and NAMD tools, in
the standard, extended, CHEQ and XPLOR layouts), and on files ParmEd writes.

ParmEd lists bonds in file order, as we do, so the arrays must be equal row
for row once each pair is put smaller first; MDAnalysis gives the same set.
"""
import warnings

import numpy as np
import pytest

import zerith_parser as zp

datafiles = pytest.importorskip("MDAnalysisTests.datafiles")

FILES = ["PSF", "PSF_NAMD", "PSF_NAMD_GBIS", "PSF_NAMD_TRICLINIC", "PSF_TRICLINIC", "PSF_cmap", "PSF_inscode",
         "PSF_notop", "TRZ_psf", "XYZ_psf", "waterPSF"]


def ours(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return zp.parse_psf_bonds(f.read())


def parmed_bonds(path):
    parmed = pytest.importorskip("parmed")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        psf = parmed.charmm.CharmmPsfFile(path)
    return np.array([sorted((b.atom1.idx, b.atom2.idx)) for b in psf.bonds], dtype=np.uint32).reshape(-1, 2)


@pytest.mark.parametrize("name", FILES)
def test_same_bonds_in_the_same_order_as_parmed(name):
    path = getattr(datafiles, name)
    np.testing.assert_array_equal(ours(path), parmed_bonds(path))


@pytest.mark.parametrize("name", FILES + ["PSF_nosegid"])
def test_same_bond_set_as_mdanalysis(name):
    mda = pytest.importorskip("MDAnalysis")
    path = getattr(datafiles, name)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        u = mda.Universe(path)
    theirs = {tuple(sorted(b)) for b in u.bonds.indices.tolist()} if hasattr(u, "bonds") else set()
    mine = ours(path)
    assert {tuple(b) for b in mine.tolist()} == theirs and len(mine) == len(theirs)


def test_insertion_codes_keep_every_bond():
    # CHARMM-GUI writes residue numbers such as 1H and 1G for PDB insertion
    # codes; every one of the file's 574 bonds comes out.
    assert len(ours(datafiles.PSF_inscode)) == 574


@pytest.mark.parametrize("vmd", [False, True])  # CHARMM layout, or the XPLOR layout VMD reads
def test_files_written_by_parmed(tmp_path, vmd):
    parmed = pytest.importorskip("parmed")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        s = parmed.charmm.CharmmPsfFile(datafiles.PSF_TRICLINIC)
        out = str(tmp_path / "out.psf")
        s.write_psf(out, vmd=vmd)
    np.testing.assert_array_equal(ours(out), parmed_bonds(out))
    assert len(ours(out)) == 375
