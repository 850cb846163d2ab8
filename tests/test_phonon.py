"""CASTEP phonon reader: the header's cell and fractional ions, and nothing
after the header."""
import time

import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

f32 = np.float32

CELL = ["Unit cell vectors (A)", "   5.430000    0.000000    0.000000", "   0.000000    5.430000    0.000000",
        "   0.000000    0.000000    5.430000"]
IONS = ["Fractional Co-ordinates", "   1     0.000000    0.000000    0.000000   Si        28.085500",
        "   2     0.250000    0.250000    0.250000   Si        28.085500"]
INFO = ["Number of ions         2", "Number of branches     6", "Number of wavevectors  1", "Frequencies in         cm-1",
        "IR intensities in      (D/A)**2/amu", "Raman activities in    A**4 amu**(-1)"]


def eigen_block(n_ions=2, n_q=1):
    out = []
    for q in range(n_q):
        out.append(f"     q-pt=    {q + 1}    0.000000  0.000000  0.000000      1.0000000000")
        out += [f"       {b + 1}      {10.0 * b:.6f}" for b in range(3 * n_ions)]
        out += ["                        Phonon Eigenvectors",
                "Mode Ion                X                                   Y                                   Z"]
        out += [f"   {b + 1}   {i + 1} 0.577350 0.000000   0.577350 0.000000   0.577350 0.000000"
                for b in range(3 * n_ions) for i in range(n_ions)]
    return out


def phonon(*header, tail=None):
    lines = [" BEGIN header", *[" " + h for h in header], " END header"] + (eigen_block() if tail is None else tail)
    return "\n".join(lines) + "\n"


def parse(text):
    s = zp.parse_phonon(text)
    check_structure(s)
    return s


def expect_error(text, message):
    with pytest.raises(ValueError) as e:
        zp.parse_phonon(text)
    assert str(e.value) == message


@pytest.mark.parametrize("header", [INFO + CELL + IONS, IONS + CELL + INFO, CELL + INFO + IONS])
def test_silicon_header_in_any_order(header):
    s = parse(phonon(*header))
    assert s.n_atoms == 2 and s.elements.tolist() == [14, 14]
    assert s.positions.tolist() == [[0, 0, 0], [f32(0.25) * f32(5.43)] * 3]  # 1.3575
    assert np.allclose(s.positions[1], 1.3575)
    assert s.box_matrix.tolist() == np.diag([f32(5.43)] * 3).tolist()
    assert s.bonds.tolist() == [[0, 1]]  # Si-Si 2.35 A
    assert s.n_frames == 0 and s.warnings == [] and s.scalar_channels == []


def test_triclinic_positions():
    cell = ["Unit cell vectors (A)", "0 2.715 2.715", "2.715 0 2.715", "2.715 2.715 0"]
    s = parse(phonon(*cell, "Fractional Co-ordinates", "1 0.5 0.25 0.125 Ga 69.7"))
    a = np.array([[0, 2.715, 2.715], [2.715, 0, 2.715], [2.715, 2.715, 0]], f32)
    u, v, w = f32(0.5), f32(0.25), f32(0.125)
    assert s.positions[0].tolist() == [u * a[0][k] + v * a[1][k] + w * a[2][k] for k in range(3)]
    assert s.elements.tolist() == [31]


def test_keywords_in_any_case():
    text = phonon(*[line.upper() for line in CELL + IONS]).replace("BEGIN header", "begin HEADER")
    text = text.replace("END header", "End Header")
    assert parse(text).elements.tolist() == [14, 14]


def test_blank_line_ends_the_ion_list():
    s = parse(phonon(*CELL, *IONS[:2], "   ", IONS[2]))
    assert s.n_atoms == 1


@pytest.mark.parametrize("species, element", [("si", 14), ("Xx", 0), ("O:1", 0)])
def test_species(species, element):
    assert parse(phonon(*CELL, "Fractional Co-ordinates", f"1 0 0 0 {species}")).elements.tolist() == [element]


@pytest.mark.parametrize("tail", [
    [],
    ["     q-pt=    1    garbage", "not numbers at all", "1 2"],
    ["BEGIN header", "Fractional Co-ordinates", "1 0.5 0.5 0.5 O 16.0", "END header"],
    eigen_block(n_q=3),
])
def test_nothing_after_the_header_counts(tail):
    s = parse(phonon(*CELL, *IONS, tail=tail))
    assert s.elements.tolist() == [14, 14]


def test_time_does_not_grow_with_the_eigenvectors():
    small = phonon(*CELL, *IONS)
    big = small + "\n".join(eigen_block(n_ions=2, n_q=5000)) + "\n"
    assert len(big) > 5_000_000 > 3000 * len(small)

    def best(text):
        times = []
        for _ in range(5):
            t0 = time.perf_counter()
            zp.parse_phonon(text)
            times.append(time.perf_counter() - t0)
        return min(times)
    # Reading the big file must cost about what the small one costs (a scan
    # of the data would take thousands of times as long).
    assert best(big) < best(small) * 20 + 2e-4


@pytest.mark.parametrize("text, message", [
    ("", "not a CASTEP .phonon file: no 'BEGIN header' line found"),
    ("\n".join(CELL + IONS + ["END header"]), "not a CASTEP .phonon file: no 'BEGIN header' line found"),
    ("BEGIN heade\n" + "\n".join(CELL + IONS), "not a CASTEP .phonon file: no 'BEGIN header' line found"),
    ("q-pt= 1\nBEGIN header\n" + "\n".join(CELL + IONS), "not a CASTEP .phonon file: no 'BEGIN header' line found"),
    (phonon(*INFO), "phonon: header carries no 'Fractional Co-ordinates' ions"),
    (phonon(*CELL, "Fractional Co-ordinates"), "phonon: header carries no 'Fractional Co-ordinates' ions"),
    (phonon(*INFO, *IONS), "phonon: header carries no 'Unit cell vectors' block"),
    (phonon(*CELL[:2], "0 5.43", *CELL[3:], *IONS), "phonon: malformed unit cell vector"),
    (phonon(*CELL[:3]).replace(" END header\n", "").split("     q-pt")[0].rstrip("\n"),
     "phonon: malformed unit cell vector"),
    (" BEGIN header\n" + "\n".join(CELL[:3]), "phonon: malformed unit cell vector"),
])
def test_errors(text, message):
    expect_error(text, message)


def test_header_without_end_line():
    s = parse(" BEGIN header\n" + "\n".join(CELL + IONS) + "\n")
    assert s.n_atoms == 2
