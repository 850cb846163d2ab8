"""parse_prmtop / parse_amber against ParmEd and MDAnalysis.

Real files: the AMBER topologies and restarts of MDAnalysisTests (tleap and
ParmEd output, a truncated octahedron, a CHAMBER topology that only ParmEd
reads), and topologies and restarts that ParmEd writes here from PDB files of
MDAnalysisTests. Coordinates are printed with seven decimals, so each side
rounds the same text to float32 (ParmEd keeps float64: compared after
rounding).
"""
import bz2
import warnings

import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

parmed = pytest.importorskip("parmed")
datafiles = pytest.importorskip("MDAnalysisTests.datafiles")

TOPOLOGIES = ["PRM7_ala2", "PRM7", "PRM_NCBOX", "PRMcs", "PRMpbc", "PRM19SBOPC", "PRMncdf", "PRMNCRST"]


def read_text(path):
    opener = bz2.open if path.endswith(".bz2") else open
    with opener(path, "rt") as f:
        return f.read()


def quiet(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kwargs)


def parmed_bonds(p):
    return [[b.atom1.idx, b.atom2.idx] for b in p.bonds]


def lengths_angles(m):
    m = np.asarray(m, dtype=np.float64)
    lengths = np.linalg.norm(m, axis=1)

    def angle(i, j):
        return np.degrees(np.arccos(m[i] @ m[j] / lengths[i] / lengths[j]))
    return np.concatenate([lengths, [angle(1, 2), angle(0, 2), angle(0, 1)]])


def assert_same_topology(s, p, has_numbers=True):
    check_structure(s)
    assert s.n_atoms == len(p.atoms)
    theirs = [max(a.atomic_number, 0) for a in p.atoms]
    if has_numbers:
        assert s.elements.tolist() == theirs
    else:
        # Without ATOMIC_NUMBER ParmEd guesses from the masses and we from
        # the names, where a known two-letter symbol wins (CA is calcium):
        # the guesses differ only on such names.
        for z, other, atom in zip(s.elements.tolist(), theirs, p.atoms):
            if z != other:
                symbol = parmed.periodic_table.Element[z]
                assert len(symbol) == 2 and atom.name.upper().startswith(symbol[0].upper()), atom.name
    # ParmEd lists the bonds in its own order; each pair keeps the file's
    # atom order on both sides.
    assert sorted(map(tuple, s.bonds.tolist())) == sorted(map(tuple, parmed_bonds(p)))
    if p.box is None:
        assert not s.box_matrix.any()
    else:
        np.testing.assert_allclose(lengths_angles(s.box_matrix), p.box, rtol=1e-5, atol=1e-3)


@pytest.mark.parametrize("name", TOPOLOGIES + ["parmed_fad"])
def test_topologies_as_parmed_reads_them(name, tmp_path):
    if name == "parmed_fad":  # a CHAMBER topology (CHARMM force field)
        import os
        path = os.path.join(os.path.dirname(datafiles.PRM), "parmed_fad.prmtop")
    else:
        path = getattr(datafiles, name)
    text = read_text(path)
    plain = tmp_path / "top.parm7"
    plain.write_text(text)
    s = zp.parse_prmtop(text)
    assert_same_topology(s, quiet(parmed.load_file, str(plain)), "%FLAG ATOMIC_NUMBER" in text)
    assert not s.positions.any()


@pytest.mark.parametrize("name", TOPOLOGIES)
def test_topologies_as_mdanalysis_reads_them(name, tmp_path):
    mda = pytest.importorskip("MDAnalysis")
    text = read_text(getattr(datafiles, name))
    plain = tmp_path / "top.prmtop"
    plain.write_text(text)
    u = quiet(mda.Universe, str(plain), format="PARM7")
    s = zp.parse_prmtop(text)
    assert s.n_atoms == len(u.atoms)
    # MDAnalysis sorts each pair; the set of bonds is the same.
    assert sorted(map(tuple, np.sort(s.bonds, axis=1).tolist())) == sorted(map(tuple, u.bonds.indices.tolist()))
    if "%FLAG ATOMIC_NUMBER" not in text:
        return  # MDAnalysis then keeps no elements
    symbols = [parmed.periodic_table.Element[z] if z > 0 else "" for z in s.elements]
    assert [e.capitalize() for e in u.atoms.elements] == [x.capitalize() for x in symbols]


def test_solvated_dipeptide_restart():
    mda = pytest.importorskip("MDAnalysis")
    top, rst = datafiles.PRM7_ala2, datafiles.RST7_ala2
    s = zp.parse_amber(read_text(top), read_text(rst))
    check_structure(s)
    p = quiet(parmed.load_file, top, xyz=rst)
    np.testing.assert_array_equal(s.positions, p.coordinates.astype(np.float32))
    np.testing.assert_allclose(lengths_angles(s.box_matrix), p.box, rtol=1e-6)
    u = quiet(mda.Universe, top, rst, format="RESTRT")
    np.testing.assert_array_equal(s.positions, u.atoms.positions)
    # (MDAnalysis leaves a restart's box unread: the box is compared with ParmEd's above.)


def test_coordinates_without_box_keep_the_topology_box():
    # The small ACE/water coordinate file carries no box line.
    text = read_text(datafiles.INPCRD)
    n = int(text.split("\n")[1].split()[0])
    top = ("%FLAG POINTERS\n%FORMAT(10I8)\n" f"{n:8d}\n%FLAG BOX_DIMENSIONS\n%FORMAT(5E16.8)\n"
           "  9.00000000E+01  3.00000000E+01  3.00000000E+01  3.00000000E+01\n")
    s = zp.parse_amber(top, text)
    rst = parmed.amber.Rst7.open(datafiles.INPCRD)
    np.testing.assert_array_equal(s.positions, np.asarray(rst.coordinates).reshape(-1, 3).astype(np.float32))
    assert np.diag(s.box_matrix).tolist() == [30, 30, 30]


def parameterize(structure):
    """Gives a structure read from a PDB file the atom and bond types a
    topology needs (placeholders: only the layout matters here)."""
    bt = parmed.BondType(300.0, 1.0, list=structure.bond_types)
    structure.bond_types.append(bt)
    for b in structure.bonds:
        b.type = bt
    types = {}
    for a in structure.atoms:
        key = a.name[:1]
        if key not in types:
            types[key] = parmed.AtomType(key, len(types) + 1, a.mass, a.atomic_number)
            types[key].set_lj_params(0.1, 1.5)
        a.atom_type = types[key]
        a.type = key
    return parmed.amber.AmberParm.from_structure(structure)


def pdb_structure(name):
    """The first 40 residues of a PDB file of MDAnalysisTests (ParmEd takes
    seconds to write the topology of a whole protein)."""
    structure = quiet(parmed.load_file, getattr(datafiles, name))
    return structure[":1-40"]


@pytest.mark.parametrize("name", ["PDB_small", "PDB_full"])
def test_files_parmed_writes_from_pdb(name, tmp_path):
    structure = pdb_structure(name)
    parm = quiet(parameterize, structure)
    top, crd = tmp_path / "x.parm7", tmp_path / "x.rst7"
    parm.save(str(top))
    structure.save(str(crd))
    s = zp.parse_amber(top.read_text(), crd.read_text())
    check_structure(s)
    back = quiet(parmed.load_file, str(top), xyz=str(crd))
    assert s.elements.tolist() == [a.atomic_number for a in structure.atoms]
    assert sorted(map(tuple, s.bonds.tolist())) == sorted(map(tuple, parmed_bonds(back)))
    assert {tuple(sorted(b)) for b in s.bonds.tolist()} == {tuple(sorted((b.atom1.idx, b.atom2.idx)))
                                                            for b in structure.bonds}
    np.testing.assert_array_equal(s.positions, back.coordinates.astype(np.float32))
    if structure.box is not None:
        # The topology keeps one angle; the restart's full box wins.
        np.testing.assert_allclose(lengths_angles(s.box_matrix), structure.box, rtol=1e-5, atol=1e-3)


def test_full_width_coordinates_and_restart_box(tmp_path):
    # Coordinates of -100 and below fill all twelve columns of their fields,
    # so neighbours touch; a restart with velocities still ends with its box.
    structure = pdb_structure("PDB_small")
    parm = quiet(parameterize, structure)
    top = tmp_path / "x.parm7"
    parm.save(str(top))
    rng = np.random.default_rng(7)
    xyz = rng.uniform(-999.9, -100.0, (len(structure.atoms), 3))
    rst = parmed.amber.Rst7(natom=len(structure.atoms))
    rst.coordinates = xyz
    rst.vels = rng.uniform(-1, 1, xyz.shape)
    rst.box = [71.5, 72.5, 73.5, 90.0, 90.0, 90.0]
    crd = tmp_path / "x.rst7"
    rst.write(str(crd))
    text = crd.read_text()
    assert any(len(line.split()) < 6 for line in text.split("\n")[2:20])  # fields that touch
    s = zp.parse_amber(top.read_text(), text)
    back = parmed.amber.Rst7.open(str(crd))
    np.testing.assert_array_equal(s.positions, np.asarray(back.coordinates).reshape(-1, 3).astype(np.float32))
    np.testing.assert_array_equal(s.box_matrix, np.diag(np.float32([71.5, 72.5, 73.5])))
