"""MOL2 files shipped with MDAnalysisTests, read by MDAnalysis and by us."""
import warnings

import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

mda = pytest.importorskip("MDAnalysis")
datafiles = pytest.importorskip("MDAnalysisTests.datafiles")
from MDAnalysis.exceptions import NoDataError  # noqa: E402
from MDAnalysis.guesser.tables import SYMB2Z  # noqa: E402
from MDAnalysis.lib.mdamath import triclinic_vectors  # noqa: E402

ORDER = {"1": 1, "2": 2, "3": 3, "ar": 4, "am": 1, "du": 1, "un": 1, "nc": 1}
FILES = ["mol2_molecule", "mol2_molecules", "mol2_ligand", "mol2_zinc", "mol2_comments_header",
         "mol2_sodium_ion", "mol2_crysin"]


def universe(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return mda.Universe(path)


@pytest.mark.parametrize("name", FILES)
def test_against_mdanalysis(name):
    path = getattr(datafiles, name)
    with open(path) as f:
        s = zp.parse_mol2(f.read())
    check_structure(s)
    u = universe(path)
    assert s.n_atoms == u.atoms.n_atoms
    np.testing.assert_allclose(s.positions, u.atoms.positions, rtol=1e-6, atol=1e-6)
    if hasattr(u.atoms, "elements"):
        for z, sym in zip(s.elements.tolist(), u.atoms.elements):
            if sym:
                assert z == SYMB2Z[sym]
    try:
        bonds = u.bonds
    except NoDataError:
        bonds = []
    ref = [(tuple(sorted(b.indices.tolist())), ORDER[b.order]) for b in bonds]
    ours = [(tuple(p), o) for p, o in zip(s.bonds.tolist(), s.bond_orders.tolist())]
    assert sorted(ours) == sorted(ref)
    if u.dimensions is not None:
        np.testing.assert_allclose(s.box_matrix, triclinic_vectors(u.dimensions), rtol=1e-6, atol=1e-4)
    else:
        assert not s.box_matrix.any()
    extra = u.trajectory.n_frames - 1
    expected = [f"file contains {extra} additional MOLECULE record{'' if extra == 1 else 's'}; "
                "only the first is shown"] if extra else []
    assert s.warnings == expected


def test_molecule_without_atoms_fails_like_the_peer():
    path = datafiles.mol2_broken_molecule
    with pytest.raises(ValueError, match="has no atoms"):
        universe(path)
    with open(path) as f, pytest.raises(ValueError) as e:
        zp.parse_mol2(f.read())
    assert str(e.value) == "MOL2 file has no atoms"
