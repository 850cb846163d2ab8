"""DCD files from CHARMM, NAMD, LAMMPS and MDAnalysis, read by us and by MDAnalysis."""
import warnings

import numpy as np
import pytest

import zerith_parser as zp
from fixtures.builders import dcd_swap_byte_order
from invariants import check_trajectory

mda = pytest.importorskip("MDAnalysis")
datafiles = pytest.importorskip("MDAnalysisTests.datafiles")
from MDAnalysis.coordinates.DCD import DCDReader, DCDWriter  # noqa: E402
from MDAnalysis.lib.mdamath import triclinic_vectors  # noqa: E402

# Angles come from cosines through acos here and through 90 - asin in
# MDAnalysis, and our cell arithmetic is in float32: cells agree to a few ulp
# of their lengths.
CELL_ATOL = 2e-5


def peer_frames(path):
    """Per frame: positions and the cell matrix as MDAnalysis reads them, and its dt."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r = DCDReader(path)
        frames = [(ts.positions.copy(), None if ts.dimensions is None else
                   triclinic_vectors(ts.dimensions, dtype=np.float64)) for ts in r]
        dt = r.ts.dt
        r.close()
    return frames, dt


def our_cells(t):
    if t.varies_cell:
        return t.frame_cells.reshape(t.n_frames, 3, 3)
    return np.repeat(t.box_matrix[None], t.n_frames, axis=0)


def compare(t, frames, scale=1.0):
    check_trajectory(t)
    assert t.n_frames == len(frames)
    pos = (t.frame_positions_flat if t.heterogeneous else t.frame_positions).reshape(t.n_frames, t.n_atoms, 3)
    cells = our_cells(t)
    for i, (xyz, cell) in enumerate(frames):
        np.testing.assert_array_equal(pos[i], xyz)
        if cell is None:
            assert not t.box_matrix.any() and not t.heterogeneous
        else:
            np.testing.assert_allclose(cells[i], cell, rtol=0, atol=CELL_ATOL * scale)


@pytest.mark.parametrize("name", ["DCD", "DCD2", "DCD_NAMD_GBIS", "DCD_NAMD_TRICLINIC", "DCD_TRICLINIC",
                                  "LAMMPSdcd2", "waterDCD"])
def test_files_of_the_test_suite(name):
    path = getattr(datafiles, name)
    with open(path, "rb") as f:
        t = zp.parse_dcd(f.read())
    frames, dt = peer_frames(path)
    compare(t, frames, scale=max(1.0, float(np.abs(t.box_matrix).max()) / 10))
    # MDAnalysis converts DELTA * NSAVC from AKMA units as well.
    assert t.timestep_ps == pytest.approx(dt, rel=2e-7)


def test_triclinic_shape_matrix_cells_vary():
    # CHARMM c36 NPT run: the record holds the box shape matrix, frame by frame.
    with open(datafiles.DCD_TRICLINIC, "rb") as f:
        t = zp.parse_dcd(f.read())
    assert t.varies_cell and t.n_frames == 10


def test_malformed_title_record():
    # This file's title record announces 164 bytes but holds 244.
    with open(datafiles.COORDINATES_DCD, "rb") as f:
        data = f.read()
    with pytest.raises(ValueError, match=r"^DCD Fortran record markers mismatch: 164 vs 0$"):
        zp.parse_dcd(data)


def test_empty_file():
    with open(datafiles.DCD_empty, "rb") as f:
        data = f.read()
    with pytest.raises(ValueError, match="^DCD file too small$"):
        zp.parse_dcd(data)


@pytest.fixture
def written(tmp_path):
    """A trajectory written by MDAnalysis: cosine angles, a box that changes."""
    rng = np.random.default_rng(7)
    n_atoms, n_frames = 37, 6
    path = str(tmp_path / "w.dcd")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        u = mda.Universe.empty(n_atoms, trajectory=True)
        with DCDWriter(path, n_atoms, dt=0.5, nsavc=5) as w:
            for i in range(n_frames):
                u.atoms.positions = rng.uniform(-50, 50, size=(n_atoms, 3)).astype(np.float32)
                u.dimensions = [40 + i, 41, 42 - 0.5 * i, 90 if i < 3 else 80, 95, 100 + i]
                w.write(u.atoms)
    return path


def test_written_by_mdanalysis(written):
    with open(written, "rb") as f:
        t = zp.parse_dcd(f.read())
    frames, dt = peer_frames(written)
    compare(t, frames, scale=5)
    assert t.varies_cell
    assert dt == pytest.approx(0.5) and t.timestep_ps == pytest.approx(dt, rel=2e-7)


def test_big_endian_copy_reads_the_same(written, tmp_path):
    with open(written, "rb") as f:
        little = f.read()
    big = dcd_swap_byte_order(little)
    assert big[:4] == b"\0\0\0\x54"
    path = str(tmp_path / "big.dcd")
    with open(path, "wb") as f:
        f.write(big)
    t_le, t_be = zp.parse_dcd(little), zp.parse_dcd(big)
    assert t_be.frame_positions_flat.tobytes() == t_le.frame_positions_flat.tobytes()
    assert t_be.frame_cells.tobytes() == t_le.frame_cells.tobytes()
    assert t_be.timestep_ps == t_le.timestep_ps
    # MDAnalysis reads the swapped file's coordinates and cells too.
    frames, _ = peer_frames(path)
    compare(t_be, frames, scale=5)
