"""parse_cml against chemfiles and Open Babel reading the same text from
memory, on CML written by Open Babel itself from a protein crystal (the wwPDB
entry 4E43 tiled on its lattice, about 50,000 atoms: x3/y3/z3 with
hydrogenCount, bonds in Open Babel's order), and on a random cloud of
50,000 atoms in the same layout with its bonds in sequence."""
import numpy as np

import zerith_parser as zp

from common import Case, nbytes_of_arrays, tiled_entry

ELEMENTS = ["C", "C", "C", "N", "O", "H", "H", "H", "S", "Cl"]


def make(n):
    def build():
        rng = np.random.default_rng(11)
        pos = rng.uniform(-60, 60, size=(n, 3))
        el = rng.integers(0, len(ELEMENTS), size=n)
        order = rng.choice([1, 1, 1, 2, 3], size=n - 1)
        out = ['<?xml version="1.0"?>', '<molecule xmlns="http://www.xml-cml.org/schema">', ' <atomArray>']
        for i in range(n):
            out.append(f'  <atom id="a{i + 1}" elementType="{ELEMENTS[el[i]]}" '
                       f'x3="{pos[i, 0]:.6f}" y3="{pos[i, 1]:.6f}" z3="{pos[i, 2]:.6f}"/>')
        out += [" </atomArray>", " <bondArray>"]
        out += [f'  <bond atomRefs2="a{i + 1} a{i + 2}" order="{order[i]}"/>' for i in range(n - 1)]
        out += [" </bondArray>", "</molecule>", ""]
        return "\n".join(out)
    return build


def make_real(n):
    def build():
        from openbabel import openbabel, pybel
        openbabel.obErrorLog.SetOutputLevel(0)
        # Without the CRYST1 record Open Babel writes Cartesian coordinates
        # and no crystal block; it perceives the bonds itself.
        pdb = "\n".join(line for line in tiled_entry(n).make_pdb_string().splitlines()
                         if not line.startswith("CRYST1"))
        return pybel.readstring("pdb", pdb).write("cml")
    return build


def ours(text):
    return zp.parse_cml(text)


def chemfiles_read(text):
    import chemfiles
    chemfiles.set_warnings_callback(lambda message: None)
    # The library reads the caller's buffer in place: it is held here.
    data = text.encode()
    with chemfiles.MemoryTrajectory(data, "r", "CML") as trajectory:
        frame = trajectory.read()
        # Both arrays are views into the frame's memory: copied out while the
        # frame and its topology are held.
        topology = frame.topology
        return frame.positions.copy(), topology.bonds.copy()


def open_babel_read(text):
    from openbabel import pybel
    mol = pybel.readstring("cml", text)
    return mol


def check_chemfiles(s, p):
    pos, bonds = p
    np.testing.assert_allclose(s.positions, pos, atol=1e-4)
    # The same pairs, each written low index first, in any order.
    ours_pairs, their_pairs = np.sort(s.bonds.astype(np.int64), axis=1), np.sort(np.asarray(bonds, np.int64), axis=1)
    assert np.array_equal(ours_pairs[np.lexsort(ours_pairs.T[::-1])], their_pairs[np.lexsort(their_pairs.T[::-1])])


def check_open_babel(s, mol):
    assert mol.OBMol.NumAtoms() == s.n_atoms and mol.OBMol.NumBonds() == len(s.bonds)
    np.testing.assert_allclose(s.positions[[0, -1]], [mol.atoms[0].coords, mol.atoms[-1].coords], atol=1e-4)


def cases(scale):
    n = max(2, int(50_000 * scale))
    kw = dict(input_bytes=len, output_bytes=nbytes_of_arrays)
    out = []
    for label, build in ((f"4E43 tiled, ~{n:,} atoms (Open Babel-written)", make_real(n)),
                         (f"random cloud, {n:,} atoms", make(n))):
        out += [Case("parse_cml", label, build, ours, chemfiles_read, "chemfiles", check_chemfiles, **kw),
                Case("parse_cml", label, build, ours, open_babel_read, "Open Babel pybel", check_open_babel,
                     repeat=3, **kw)]
    return out
