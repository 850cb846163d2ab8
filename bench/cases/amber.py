"""parse_prmtop against ParmEd and MDAnalysis on the topology of a water box,
written section by section in the layout tleap uses (a rigid three-site water:
two O-H bonds and the H-H bond, the usual exclusions, a periodic box)."""
import warnings

import numpy as np

import zerith_parser as zp

from common import Case, write_temp


def _ints(values, per_line=10, width=8):
    values = np.asarray(values, dtype=np.int64)
    cells = np.char.mod(f"%{width}d", values)
    return _lines(cells, per_line)


def _floats(values, per_line=5):
    cells = np.char.mod("%16.8E", np.asarray(values, dtype=np.float64))
    return _lines(cells, per_line)


def _names(values, per_line=20):
    return _lines(np.char.ljust(np.asarray(values, dtype="U4"), 4), per_line)


def _lines(cells, per_line):
    n = len(cells)
    if n == 0:
        return "\n"
    out = []
    for k in range(0, n, per_line):
        out.append("".join(cells[k:k + per_line].tolist()))
    return "\n".join(out) + "\n"


def _periodic(pattern, n_mol, fmt):
    """A per-atom section whose values repeat every molecule."""
    return fmt(np.tile(pattern, n_mol))


def prmtop_text(n_mol):
    n = 3 * n_mol
    w = np.arange(n_mol, dtype=np.int64)
    box = (n / 0.1) ** (1 / 3)  # about 0.1 atoms per cubic angstrom
    sections = []

    def add(flag, fmt, data):
        sections.append(f"%FLAG {flag}\n%FORMAT({fmt})\n{data}")

    pointers = [n, 2, 3 * n_mol, 0, 0, 0, 0, 0, 0, 0, 4 * n_mol, n_mol, 0, 0, 0, 2, 0, 0, 1, 0,
                0, 0, 0, 0, 0, 0, 0, 1, 3, 0, 0]
    add("TITLE", "20a4", "water box\n")
    add("POINTERS", "10I8", _ints(pointers))
    add("ATOM_NAME", "20a4", _periodic(["OW", "HW1", "HW2"], n_mol, _names))
    add("CHARGE", "5E16.8", _periodic([-0.834 * 18.2223, 0.417 * 18.2223, 0.417 * 18.2223], n_mol, _floats))
    add("ATOMIC_NUMBER", "10I8", _periodic([8, 1, 1], n_mol, _ints))
    add("MASS", "5E16.8", _periodic([16.0, 1.008, 1.008], n_mol, _floats))
    add("ATOM_TYPE_INDEX", "10I8", _periodic([1, 2, 2], n_mol, _ints))
    add("NUMBER_EXCLUDED_ATOMS", "10I8", _periodic([2, 1, 1], n_mol, _ints))
    add("NONBONDED_PARM_INDEX", "10I8", _ints([1, 2, 2, 3]))
    add("RESIDUE_LABEL", "20a4", _names(["WAT"] * n_mol))
    add("RESIDUE_POINTER", "10I8", _ints(3 * w + 1))
    add("BOND_FORCE_CONSTANT", "5E16.8", _floats([553.0, 553.0]))
    add("BOND_EQUIL_VALUE", "5E16.8", _floats([0.9572, 1.5136]))
    for flag in ("ANGLE_FORCE_CONSTANT", "ANGLE_EQUIL_VALUE", "DIHEDRAL_FORCE_CONSTANT", "DIHEDRAL_PERIODICITY",
                 "DIHEDRAL_PHASE", "SCEE_SCALE_FACTOR", "SCNB_SCALE_FACTOR"):
        add(flag, "5E16.8", "\n")
    add("SOLTY", "5E16.8", _floats([0.0]))
    add("LENNARD_JONES_ACOEF", "5E16.8", _floats([582000.0, 0.0, 0.0]))
    add("LENNARD_JONES_BCOEF", "5E16.8", _floats([595.0, 0.0, 0.0]))
    bonds = np.stack([9 * w, 9 * w + 3, np.ones_like(w), 9 * w, 9 * w + 6, np.ones_like(w),
                      9 * w + 3, 9 * w + 6, np.full_like(w, 2)], axis=1).ravel()
    add("BONDS_INC_HYDROGEN", "10I8", _ints(bonds))
    for flag in ("BONDS_WITHOUT_HYDROGEN", "ANGLES_INC_HYDROGEN", "ANGLES_WITHOUT_HYDROGEN",
                 "DIHEDRALS_INC_HYDROGEN", "DIHEDRALS_WITHOUT_HYDROGEN"):
        add(flag, "10I8", "\n")
    excluded = np.stack([3 * w + 2, 3 * w + 3, 3 * w + 3, np.zeros_like(w)], axis=1).ravel()
    add("EXCLUDED_ATOMS_LIST", "10I8", _ints(excluded))
    for flag in ("HBOND_ACOEF", "HBOND_BCOEF", "HBCUT"):
        add(flag, "5E16.8", "\n")
    add("AMBER_ATOM_TYPE", "20a4", _periodic(["OW", "HW", "HW"], n_mol, _names))
    add("TREE_CHAIN_CLASSIFICATION", "20a4", _periodic(["BLA"] * 3, n_mol, _names))
    add("JOIN_ARRAY", "10I8", _periodic([0, 0, 0], n_mol, _ints))
    add("IROTAT", "10I8", _periodic([0, 0, 0], n_mol, _ints))
    add("SOLVENT_POINTERS", "3I8", _ints([0, n_mol, 1]))
    add("ATOMS_PER_MOLECULE", "10I8", _ints(np.full(n_mol, 3)))
    add("BOX_DIMENSIONS", "5E16.8", _floats([90.0, box, box, box]))
    add("RADIUS_SET", "1a80", "modified Bondi radii (mbondi)\n")
    add("RADII", "5E16.8", _periodic([1.5, 0.8, 0.8], n_mol, _floats))
    add("SCREEN", "5E16.8", _periodic([0.85, 0.85, 0.85], n_mol, _floats))
    add("IPOL", "1I8", _ints([0]))
    return "%VERSION  VERSION_STAMP = V0001.000  DATE = 01/01/24  12:00:00\n" + "".join(sections)


def make(n_mol):
    def build():
        text = prmtop_text(n_mol)
        return text, write_temp(text, ".parm7")
    return build


def ours(data):
    return zp.parse_prmtop(data[0])


def parmed_peer(data):
    import parmed
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        p = parmed.load_file(data[1])
    return (np.array([a.atomic_number for a in p.atoms]),
            np.array([[b.atom1.idx, b.atom2.idx] for b in p.bonds]), p.box)


def mda_peer(data):
    import MDAnalysis as mda
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        u = mda.Universe(data[1], format="PARM7")
    return u.atoms.elements, u.bonds.indices


def check_parmed(s, p):
    numbers, bonds, box = p
    np.testing.assert_array_equal(s.elements, numbers)
    np.testing.assert_array_equal(np.sort(s.bonds, axis=0), np.sort(bonds, axis=0))
    np.testing.assert_allclose(np.diag(s.box_matrix), box[:3], rtol=1e-6)


def check_mda(s, p):
    elements, bonds = p
    assert len(elements) == s.n_atoms and (elements[:3] == ["O", "H", "H"]).all()
    np.testing.assert_array_equal(np.sort(s.bonds, axis=1)[np.lexsort(np.sort(s.bonds, axis=1).T[::-1])],
                                  bonds[np.lexsort(bonds.T[::-1])])


def cases(scale):
    n_mol = max(1, int(1_000_000 * scale) // 3)
    label = f"{3 * n_mol:,} atoms (water box)"
    size = lambda d: len(d[0])  # noqa: E731
    return [Case("parse_prmtop", label, make(n_mol), ours, parmed_peer, "ParmEd load_file", check_parmed,
                 input_bytes=size, repeat=3),
            Case("parse_prmtop", label, make(n_mol), ours, mda_peer, "MDAnalysis Universe (PARM7)", check_mda,
                 input_bytes=size)]
