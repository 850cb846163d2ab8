"""parse_molden against iodata on the Molden files shipped inside the qc-iodata
package (written by Psi4, ORCA, Turbomole, Molpro, CFOUR, Molden itself...),
and on a Molden file written by cclib.

iodata keeps coordinates in bohr as float64; ours are float32 angstrom, so the
two agree to a float32 rounding step after the unit change.
"""
import pathlib
import warnings

import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

iodata = pytest.importorskip("iodata")
from iodata.utils import angstrom  # noqa: E402  (bohr per angstrom)

DATA = pathlib.Path(iodata.__file__).parent / "test" / "data"
FILES = sorted(p.name for p in DATA.glob("*.molden*")) if DATA.is_dir() else []


def iodata_atoms(path):
    """iodata's reading of the file: its Molden parser proper, without the
    orbital-normalisation repair load_one runs afterwards (overlap integrals
    that take tens of seconds on the cc-pVQZ files and do not touch atoms)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            from iodata.formats.molden import _load_low
            from iodata.utils import LineIterator
        except ImportError:
            data = iodata.load_one(str(path), fmt="molden")
            return {"atnums": data.atnums, "atcoords": data.atcoords}
        with LineIterator(str(path)) as lit:
            return _load_low(lit)


@pytest.mark.skipif(not FILES, reason="qc-iodata ships no Molden test files")
@pytest.mark.parametrize("name", FILES)
def test_iodata_files(name):
    path = DATA / name
    theirs = iodata_atoms(path)
    ours = zp.parse_molden(path.read_text())
    check_structure(ours)
    assert ours.n_frames == 0 and ours.warnings == []
    # A ghost centre (atomic number 0 in the file) is named by its label
    # by both readers.
    assert ours.elements.tolist() == theirs["atnums"].tolist()
    np.testing.assert_allclose(ours.positions, theirs["atcoords"] / angstrom, rtol=1e-6, atol=1e-6)


def test_cclib_written_file():
    cclib = pytest.importorskip("cclib")
    datafiles = pytest.importorskip("MDAnalysisTests.datafiles")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        data = cclib.io.ccread(datafiles.GMS_SYMOPT)
        text = cclib.io.ccwrite(data, outputtype="molden", returnstr=True)
    assert "[GTO]" in text and "[MO]" in text  # sections the reader must pass over
    ours = zp.parse_molden(text)
    check_structure(ours)
    assert ours.elements.tolist() == data.atomnos.tolist()
    # cclib writes the last geometry in angstrom with six decimals.
    np.testing.assert_allclose(ours.positions, np.round(data.atomcoords[-1], 6), atol=1e-6)
    assert ours.bonds.tolist() == [[0, 1], [0, 2], [1, 3]]  # H-C#C-H


def test_iodata_written_file_with_effective_core_charges(tmp_path):
    # iodata writes the charge a core potential leaves (atcorenums) in the
    # atomic-number column and reads the element from the label.
    from iodata import IOData, dump_one
    from iodata.basis import MolecularBasis, Shell
    from iodata.convert import HORTON2_CONVENTIONS
    from iodata.orbitals import MolecularOrbitals
    from iodata.overlap import compute_overlap

    atnums = np.array([29, 1, 53, 6])
    atcorenums = np.array([19.0, 1.0, 7.0, 6.0])  # Cu and I with 10- and 46-electron cores
    atcoords = np.array([[0, 0, 0], [0, 0, 2.77], [0, 0, -4.6], [4.0, 0, 0]])
    shells = [Shell(i, [0], ["c"], np.array([1.2, 0.3]), np.array([[0.6], [0.5]])) for i in range(4)]
    obasis = MolecularBasis(shells, HORTON2_CONVENTIONS, "L2")
    w, v = np.linalg.eigh(compute_overlap(obasis, atcoords))
    mo = MolecularOrbitals("restricted", 4, 4, np.array([2.0, 2.0, 0, 0]), (v / np.sqrt(w)) @ v.T,
                           np.array([-1.0, -0.5, 0.2, 0.4]))
    path = tmp_path / "ecp.molden"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        dump_one(IOData(atnums=atnums, atcoords=atcoords, atcorenums=atcorenums, obasis=obasis, mo=mo),
                 str(path), fmt="molden")
        theirs = iodata.load_one(str(path), fmt="molden")
    text = path.read_text()
    assert " 19 " in text and " 7 " in text  # the reduced charges are what the file holds
    ours = zp.parse_molden(text)
    check_structure(ours)
    assert ours.elements.tolist() == theirs.atnums.tolist() == atnums.tolist()
    np.testing.assert_allclose(ours.positions, theirs.atcoords / angstrom, rtol=1e-6, atol=1e-6)
