"""parse_psf_bonds: the bond list of a PSF file as 0-based pairs; text that is
not a usable PSF gives an empty array, never an exception."""
import numpy as np
import pytest

import zerith_parser as zp


def atom(serial, resid="1", segid="SEG"):
    return f"{serial:8d} {segid:<4s} {resid:<4s} ALA  CA   CT1   0.070000       12.0110           0\n"


def psf(n_atoms, bond_lines, nbond=None, flags="", atoms=None):
    nbond = f"{nbond:8d}" if nbond is not None else ""
    body = atoms if atoms is not None else "".join(atom(i + 1) for i in range(n_atoms))
    return (f"PSF{flags}\n\n       1 !NTITLE\n* test\n\n{n_atoms:8d} !NATOM\n{body}\n"
            f"{nbond} !NBOND: bonds\n" + "".join(line + "\n" for line in bond_lines) +
            "\n       0 !NTHETA: angles\n\n")


CASES = [
    # pairs run across line ends
    ("across-lines", psf(4, ["1 2 2 3", "3 4"], nbond=3), [(0, 1), (1, 2), (2, 3)]),
    ("duplicates", psf(3, ["1 2 2 1 1 2 2 3"], nbond=4), [(0, 1), (1, 2)]),
    ("count-limits", psf(4, ["1 2 2 3 3 4"], nbond=2), [(0, 1), (1, 2)]),
    ("no-count", psf(4, ["1 2 2 3"]), []),
    ("smaller-first", psf(4, ["4 1 3 2"], nbond=2), [(0, 3), (1, 2)]),
    ("past-the-atoms", psf(3, ["1 2 3 4 2 3"], nbond=3), [(0, 1), (1, 2)]),
    ("odd-last-number", psf(3, ["1 2 3"], nbond=5), [(0, 1)]),
    ("unreadable-tokens", psf(3, ["1 x 2 -1 2 3"], nbond=2), [(0, 1), (1, 2)]),
    ("extended-flags", psf(3, ["1 2 2 3"], nbond=2, flags=" EXT CMAP CHEQ XPLOR"), [(0, 1), (1, 2)]),
    ("crlf", psf(3, ["1 2 2 3"], nbond=2).replace("\n", "\r\n"), [(0, 1), (1, 2)]),
    # an insertion code on the residue number keeps the atom, so no bond
    # after it goes missing
    ("insertion-code", psf(4, ["1 2 2 3 3 4"], nbond=3,
                           atoms=atom(1, "12") + atom(2, "12A") + atom(3, "12B") + atom(4, "13")),
     [(0, 1), (1, 2), (2, 3)]),
    # a blank segment id leaves the residue number as the second token
    ("blank-segid", psf(3, ["1 2 2 3"], nbond=2,
                        atoms="".join(f"{i:8d}      66   GLY  N    N     -0.415700       14.0100           0\n"
                                      for i in (1, 2, 3))),
     [(0, 1), (1, 2)]),
    # a line that is not an atom line is not counted: the atoms read are 2
    ("stray-atom-line", psf(3, ["1 2 2 3"], nbond=2, atoms=atom(1) + "garbage here\n" + atom(2) + atom(3)),
     [(0, 1), (1, 2)]),
    ("stray-line-not-counted", psf(2, ["1 2 2 3"], nbond=2, atoms=atom(1) + "x y\n" + atom(2) + atom(3)),
     [(0, 1)]),
]


@pytest.mark.parametrize("text, expected", [pytest.param(t, e, id=i) for i, t, e in CASES])
def test_bonds(text, expected):
    bonds = zp.parse_psf_bonds(text)
    assert bonds.dtype == np.uint32 and bonds.shape == (len(expected), 2)
    assert [tuple(b) for b in bonds.tolist()] == expected


@pytest.mark.parametrize("text", [
    "", "\n", "REMARK not a psf\n 1 !NATOM\n 1 A 1 B C\n", "hello",
    "PSF\n\n       0 !NATOM\n       1 !NBOND\n 1 2\n",  # no atoms
    "PSF\n       1 !NBOND\n 1 2\n",                      # no atom section
])
def test_not_a_psf_gives_empty_array(text):
    bonds = zp.parse_psf_bonds(text)
    assert bonds.dtype == np.uint32 and bonds.shape == (0, 2)


def test_title_line_with_exclamation_mark_is_a_header():
    # "!NBOND" inside the title opens the bond section early; the real atom
    # section still follows and its count decides which bonds survive.
    text = ("PSF\n\n       2 !NTITLE\n* see 2 !NBOND below\n* x\n\n       3 !NATOM\n" + atom(1) + atom(2) + atom(3) +
            "\n       1 !NBOND\n 1 2 2 3\n")
    assert zp.parse_psf_bonds(text).tolist() == [[0, 1]]

