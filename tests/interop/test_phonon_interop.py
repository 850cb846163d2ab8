"""A CASTEP .phonon file built from the format's published layout, read by us
and by ASE's castep-phonon reader."""
import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

ase_io = pytest.importorskip("ase.io")
from ase.build import bulk  # noqa: E402


def phonon_text(atoms, n_q=2):
    """Header, then per q-point the frequencies and the eigenvector of every ion
    in every mode, in the column layout CASTEP writes."""
    n = len(atoms)
    nb = 3 * n
    out = [" BEGIN header", f" Number of ions {n:>10d}", f" Number of branches {nb:>6d}",
           f" Number of wavevectors {n_q:>3d}", " Frequencies in         cm-1", " IR intensities in      (D/A)**2/amu",
           " Raman activities in    A**4 amu**(-1)", " Unit cell vectors (A)"]
    out += [f"  {v[0]:12.6f}{v[1]:12.6f}{v[2]:12.6f}" for v in atoms.cell[:]]
    out.append(" Fractional Co-ordinates")
    for i, (p, sym, m) in enumerate(zip(atoms.get_scaled_positions(), atoms.get_chemical_symbols(),
                                         atoms.get_masses())):
        out.append(f"  {i + 1:5d} {p[0]:12.6f}{p[1]:12.6f}{p[2]:12.6f}   {sym:<2s}  {m:14.6f}")
    out.append(" END header")
    rng = np.random.default_rng(0)
    for q in range(n_q):
        out.append(f"     q-pt= {q + 1:4d} {0.1 * q:10.6f} 0.000000 0.000000 {1 / n_q:14.10f}")
        out += [f"  {b + 1:6d} {100.0 * b:15.6f}" for b in range(nb)]
        out.append("                        Phonon Eigenvectors")
        out.append("Mode Ion                X                                   Y                                   Z")
        for b in range(nb):
            for i in range(n):
                e = rng.normal(size=6)
                out.append(f" {b + 1:5d}{i + 1:5d}" + "".join(f" {x:12.6f}" for x in e))
    return "\n".join(out) + "\n"


@pytest.mark.parametrize("atoms", [
    pytest.param(lambda: bulk("Si", "diamond", a=5.43), id="silicon"),
    pytest.param(lambda: bulk("GaAs", "zincblende", a=5.65) * (2, 1, 1), id="gaas-supercell"),
    pytest.param(lambda: bulk("MgO", "rocksalt", a=4.21, cubic=True), id="mgo-cubic"),
])
def test_read_by_ase_and_us(tmp_path, atoms):
    path = tmp_path / "out.phonon"
    path.write_text(phonon_text(atoms()))
    ours = zp.parse_phonon(path.read_text())
    check_structure(ours)
    theirs = ase_io.read(path, format="castep-phonon")
    np.testing.assert_allclose(ours.positions, theirs.positions, atol=1e-5)
    np.testing.assert_allclose(ours.box_matrix, theirs.cell[:], atol=1e-6)
    assert ours.elements.tolist() == theirs.numbers.tolist()
