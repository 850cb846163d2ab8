"""Magres reader: the banner, units, lattice and atom lines of the atoms block."""
import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

f32 = np.float32
BANNER = "#$magres-abinitio-v1.0"
BANNER_MESSAGE = ("not a new-style magres file: expected a '#$magres-abinitio-v1.0' banner on the first line. "
                  "Old-style (pre-2010) magres output uses a different, free-form grammar that zerith does not read.")
BOHR = f32(0.5291772)


def magres(*body, banner=BANNER):
    return "\n".join([banner, "[atoms]", *body, "[/atoms]", "[magres]", "ms H 1 1 0 0 0 1 0 0 0 1", "[/magres]"]) + "\n"


def parse(text):
    s = zp.parse_magres(text)
    check_structure(s)
    return s


def expect_error(text, message):
    with pytest.raises(ValueError) as e:
        zp.parse_magres(text)
    assert str(e.value) == message


def test_atoms_block():
    s = parse(magres("units lattice Angstrom", "lattice 5 0 0 0 6 0 0.5 0 7", "units atom Angstrom",
                     "atom O O 1 0 0 0.1", "atom H H:a 2 0.96 0 0.1", "atom H H 10 -0.24 0.93 0.1"))
    assert s.n_atoms == 3 and s.elements.tolist() == [8, 1, 1]
    assert s.positions.tolist() == [[0, 0, f32(0.1)], [f32(0.96), 0, f32(0.1)], [f32(-0.24), f32(0.93), f32(0.1)]]
    assert s.box_matrix.tolist() == [[5, 0, 0], [0, 6, 0], [0.5, 0, 7]]
    assert sorted(map(tuple, s.bonds.tolist())) == [(0, 1), (0, 2)]
    assert s.n_frames == 0 and s.warnings == [] and s.scalar_channels == []


@pytest.mark.parametrize("banner", [BANNER, "#$MAGRES-ABINITIO-V1.0", "   \n\t\n   #$magres-abinitio-v1.0 extra",
                                    "#$magres"])
def test_banner_accepted(banner):
    assert parse(magres("atom C C 1 0 0 0", banner=banner)).n_atoms == 1


@pytest.mark.parametrize("banner", ["# magres", "#$magre", "# $magres-abinitio-v1.0", "magres-abinitio-v1.0",
                                    "================", "\n  \n"])
def test_banner_refused_even_with_atoms_block(banner):
    expect_error(magres("atom C C 1 0 0 0", banner=banner), BANNER_MESSAGE)


def test_empty_text_refused():
    expect_error("", BANNER_MESSAGE)


@pytest.mark.parametrize("unit, factor", [
    ("Angstrom", 1), ("angstroms", 1), ("A", 1), ("ANG", 1), ("Bohr", BOHR), ("au", BOHR), ("A.U.", BOHR),
])
def test_units(unit, factor):
    s = parse(magres(f"units atom {unit}", f"units lattice {unit}", "lattice 2 0 0 0 2 0 0 0 2",
                     "atom C C 1 1 2 3"))
    assert s.positions.tolist() == [[f32(1) * factor, f32(2) * factor, f32(3) * factor]]
    assert np.diag(s.box_matrix).tolist() == [f32(2) * factor] * 3


def test_units_apply_to_later_lines_only():
    s = parse(magres("lattice 2 0 0 0 2 0 0 0 2", "atom C C 1 1 2 3", "units atom bohr", "units lattice bohr",
                     "atom C C 2 10 0 0"))
    assert s.positions.tolist() == [[1, 2, 3], [f32(10) * BOHR, 0, 0]]
    assert np.diag(s.box_matrix).tolist() == [2, 2, 2]  # the earlier lattice line, unscaled


def test_last_lattice_line_wins_and_other_units_ignored():
    s = parse(magres("units time ps", "units atom", "lattice 1 0 0 0 1 0 0 0 1", "lattice 3 0 0 0 3 0 0 0 3 x",
                     "atom C C 1 0 0 0"))
    assert np.diag(s.box_matrix).tolist() == [3, 3, 3]


@pytest.mark.parametrize("line, message", [
    ("units lattice nm", "magres: unsupported length unit 'nm'"),
    ("units atom Pm", "magres: unsupported length unit 'pm'"),
    ("lattice 1 0 0 0 1 0 0 0 x", "magres: malformed lattice line"),
    ("atom C C 1 0 1,5 0", "magres: malformed atom coordinate '1,5'"),
])
def test_errors(line, message):
    expect_error(magres(line, "atom C C 1 0 0 0"), message)


def test_without_cell():
    s = parse(magres("atom C C 1 0 0 0"))
    assert not s.box_matrix.any()


def test_lines_outside_atoms_blocks_ignored():
    text = BANNER + "\natom C C 1 0 0 0\nlattice x\nunits atom nm\n[atoms]\n[/atoms]\n"
    expect_error(text, "magres: [atoms] block contains no atom lines")


@pytest.mark.parametrize("open_, close", [("[atoms]", "[/atoms]"), ("<ATOMS>", "</Atoms>"),
                                          ("  [atoms]  # begin", "[/atoms]#end")])
def test_several_blocks_and_spellings(open_, close):
    text = f"{BANNER}\n{open_}\natom C C 1 0 0 0\n{close}\n[magres]\natom C C 9 9 9 9\n[/magres]\n" \
           f"{open_}\natom N N 2 1.4 0 0\n{close}\n"
    s = parse(text)
    assert s.elements.tolist() == [6, 7] and s.positions[1].tolist() == [f32(1.4), 0, 0]


def test_comments_and_short_lines():
    s = parse(magres("atom C C 1 0 0 # 0", "atom C C 1 0 0 0 # comment", "atom Fe Fe 2 1 1", "lattice 1 2 3",
                     "ATOM fe Fe1 3 2 0 0 extra"))
    assert s.elements.tolist() == [6, 26] and s.positions.tolist() == [[0, 0, 0], [2, 0, 0]]


def test_crlf():
    s = parse(magres("atom C C 1 0 0 0", "atom C C 2 1.5 0 0").replace("\n", "\r\n"))
    assert s.bonds.tolist() == [[0, 1]]
