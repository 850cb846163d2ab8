"""parse_lammps_data against MDAnalysis and ASE on data files written by LAMMPS
(MDAnalysisTests' files and the Debian lammps-examples package), by ASE and
by MDAnalysis.

MDAnalysis lists atoms sorted by id, we keep the order of the Atoms section;
atoms are matched through the ids of the file's first column.
"""
import bz2
import os
import warnings

import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

mda = pytest.importorskip("MDAnalysis")
datafiles = pytest.importorskip("MDAnalysisTests.datafiles")
from MDAnalysis.lib.mdamath import triclinic_vectors  # noqa: E402

EXAMPLES = "/usr/share/lammps/examples"

# The Atoms-section layouts MDAnalysis must be told (it assumes full).
MDA_STYLE = {"full": None, "atomic": "id type x y z", "charge": "id type charge x y z",
             "molecular": "id resid type x y z", "sphere": "id type diameter density x y z"}


def read_text(path):
    opener = bz2.open if path.endswith(".bz2") else open
    with opener(path, "rt") as f:
        return f.read()


def universe(path, style):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        kw = {"atom_style": MDA_STYLE[style]} if MDA_STYLE[style] else {}
        return mda.Universe(path, format="DATA", **kw)


def atom_ids(text):
    """The first column of the Atoms section, in file order."""
    lines = iter(text.split("\n"))
    for line in lines:
        if line.strip().split("#")[0].strip() == "Atoms":
            break
    ids = []
    for line in lines:
        words = line.split("#")[0].split()
        if not words:
            continue
        if not words[0].isdigit():
            break
        ids.append(int(words[0]))
    return np.array(ids)


def compare_with_universe(text, u, style):
    s = zp.parse_lammps_data(text)
    check_structure(s)
    assert s.n_atoms == len(u.atoms)
    pos = u.atoms.positions
    to_mda = np.searchsorted(u.atoms.ids, atom_ids(text))  # the peer sorts by id
    assert u.atoms.ids[to_mda].tolist() == atom_ids(text).tolist()
    np.testing.assert_allclose(s.positions, pos[to_mda], rtol=1e-6, atol=1e-5)
    if u.dimensions is not None:
        np.testing.assert_allclose(s.box_matrix, triclinic_vectors(u.dimensions), atol=2e-4)
    channels = dict(s.scalar_channels)
    if style in ("full", "charge"):
        np.testing.assert_allclose(channels["charge"][0], u.atoms.charges[to_mda], atol=1e-6)
    if style in ("full", "molecular"):
        assert channels["mol_id"][0].tolist() == u.atoms.resids[to_mda].tolist()
    assert list(channels) == {"full": ["charge", "mol_id"], "charge": ["charge"], "atomic": [],
                              "molecular": ["mol_id"]}[style]
    # The file's bonds all appear; any others join atoms the file leaves unbonded.
    from_mda = np.argsort(to_mda)
    theirs = {tuple(sorted((from_mda[a], from_mda[b]))) for a, b in u.bonds.indices} if hasattr(u, "bonds") else set()
    ours = [tuple(b) for b in s.bonds.tolist()]
    assert set(ours[:len(theirs)]) == theirs and len(set(ours)) == len(ours)
    bonded = {i for pair in theirs for i in pair}
    assert all(a not in bonded and b not in bonded for a, b in ours[len(theirs):])


MDA_FILES = [("LAMMPSdata", "full"), ("LAMMPSdata2", "full"), ("LAMMPSdata_mini", "full"),
             ("LAMMPSdata_triclinic", "atomic"), ("LAMMPS_chain", "full"), ("LAMMPS_image_vf", "full"),
             ("LAMMPSdata_deletedatoms", "full"), ("LAMMPScnt", "full"), ("LAMMPShyd", "full"),
             ("LAMMPSdata_many_bonds", "full"), ("LAMMPSdata_PairIJ", "molecular")]


@pytest.mark.parametrize("name, style", MDA_FILES)
def test_mdanalysis_test_files(name, style):
    path = getattr(datafiles, name)
    compare_with_universe(read_text(path), universe(path, style), style)


EXAMPLE_FILES = [
    ("PACKAGES/reaction/tiny_nylon/tiny_nylon.data", "full"),
    ("PACKAGES/interlayer/drip/data.CH", "molecular"),
    ("PACKAGES/uef/nvt_uniaxial/data.wca", "atomic"),
    ("PACKAGES/grem/lj-single/lj.data", "full"),
    ("mscg/data.meoh", "full"),
    ("PACKAGES/e3b/e3b_box.data", "full"),
    ("HEAT/data.spce", "full"),
    ("PACKAGES/slater/data.after_equilibration", "charge"),
    ("template/molecular-mix.data", "molecular"),
]


@pytest.mark.parametrize("rel, style", EXAMPLE_FILES)
def test_lammps_examples(rel, style):
    path = os.path.join(EXAMPLES, rel)
    if not os.path.isfile(path):
        pytest.skip("Debian lammps-examples not installed")
    compare_with_universe(read_text(path), universe(path, style), style)


def test_triclinic_examples_box():
    # Tilted boxes as LAMMPS writes them; the cell rows are built from the
    # header alone, so compare with MDAnalysis's box.
    for rel, style in [("reaxff/data.tatb", "charge"), ("multi/data.powerlaw", "sphere")]:
        path = os.path.join(EXAMPLES, rel)
        if not os.path.isfile(path):
            pytest.skip("Debian lammps-examples not installed")
        s = zp.parse_lammps_data(read_text(path))
        check_structure(s)
        np.testing.assert_allclose(s.box_matrix, triclinic_vectors(universe(path, style).dimensions), atol=2e-4)


@pytest.mark.parametrize("style", ["atomic", "charge", "full"])
def test_written_by_ase(tmp_path, style):
    pytest.importorskip("ase")
    import ase.io
    from ase.build import bulk, molecule
    atoms = bulk("NaCl", "rocksalt", a=5.64) * (2, 2, 2)
    atoms.set_cell(atoms.cell[:] * [1, 1, 1], scale_atoms=False)
    water = molecule("H2O")
    water.translate([1.0, 1.0, 1.3])
    atoms += water
    atoms.set_initial_charges(np.linspace(-1, 1, len(atoms)))
    path = str(tmp_path / "ase.data")
    ase.io.write(path, atoms, format="lammps-data", atom_style=style, masses=True, units="real")
    s = zp.parse_lammps_data(read_text(path))
    check_structure(s)
    back = ase.io.read(path, format="lammps-data", atom_style=style, units="real")
    np.testing.assert_allclose(s.positions, back.positions, atol=1e-5)
    np.testing.assert_allclose(s.box_matrix, back.cell[:], atol=1e-5)
    assert s.elements.tolist() == back.numbers.tolist() == atoms.numbers.tolist()
    if style != "atomic":
        np.testing.assert_allclose(dict(s.scalar_channels)["charge"][0], back.get_initial_charges(), atol=1e-6)
    assert {tuple(b) for b in s.bonds.tolist()} >= {(16, 17), (16, 18)}  # the water's O-H


def test_written_by_mdanalysis(tmp_path):
    u = universe(datafiles.LAMMPSdata, "full")
    path = str(tmp_path / "mda.data")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        u.atoms.write(path)
    compare_with_universe(read_text(path), universe(path, "full"), "full")
