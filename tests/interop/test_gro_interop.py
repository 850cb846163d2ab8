"""parse_gro against MDAnalysis on .gro files written by GROMACS and other tools.

The files come from the installed MDAnalysisTests package: a solvated protein, a
triclinic (rhombic dodecahedron) vesicle box, a coarse-grained membrane, files
with velocity columns and a two-frame file. MDAnalysis stores float32 in
angstrom like we do; positions agree to the last bit or one step of it (it
rounds the nanometre text through a double first).
"""
import gzip
import os
import warnings

import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

mda = pytest.importorskip("MDAnalysis")
datafiles = pytest.importorskip("MDAnalysisTests.datafiles")

FILES = ["GRO", "TRIC", "Martini_membrane_gro", "GRO_velocity", "GRO_incomplete_vels", "COORDINATES_GRO",
         "two_water_gro_widebox", "GRO_MEMPROT", "Plength", "GRO_residwrap"]


def read_text(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        return f.read()


def universe(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return mda.Universe(path)


@pytest.mark.parametrize("name", FILES)
def test_same_atoms_and_box(name):
    path = getattr(datafiles, name)
    s = zp.parse_gro(read_text(path))
    check_structure(s)
    u = universe(path)
    assert s.n_atoms == len(u.atoms) and s.n_frames == 0
    np.testing.assert_array_max_ulp(s.positions, u.atoms.positions, maxulp=1)
    # MDAnalysis goes through lengths and angles and back; compare loosely.
    np.testing.assert_allclose(s.box_matrix, u.trajectory.ts.triclinic_dimensions, rtol=1e-5, atol=2e-3)


def test_triclinic_box_has_off_diagonal_vectors():
    s = zp.parse_gro(read_text(datafiles.TRIC))
    assert s.box_matrix[1, 0] != 0 and s.box_matrix[2, 1] != 0


def test_two_frames_each_as_mdanalysis_reads_it(tmp_path):
    # MDAnalysis reads only the first block of a file, so each block is handed
    # to it as a file of its own.
    text = read_text(datafiles.two_water_gro_multiframe)
    s = zp.parse_gro(text)
    check_structure(s)
    lines = text.splitlines(keepends=True)
    n = int(lines[1])
    block = n + 3
    assert len(lines) == 2 * block and s.n_frames == 1
    # The second block has a larger box: a heterogeneous layout with its cell.
    assert s.heterogeneous and s.frame_atom_offsets.tolist() == [0, n]
    frames = [s.positions, s.frame_positions_flat.reshape(-1, 3)]
    cells = [s.box_matrix, s.frame_cells.reshape(3, 3)]
    for k in range(2):
        path = os.path.join(tmp_path, f"frame{k}.gro")
        with open(path, "w") as f:
            f.writelines(lines[k * block:(k + 1) * block])
        u = universe(path)
        np.testing.assert_array_max_ulp(frames[k], u.atoms.positions, maxulp=1)
        np.testing.assert_allclose(cells[k], u.trajectory.ts.triclinic_dimensions, rtol=1e-6)
