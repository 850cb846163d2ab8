"""AMBER NetCDF trajectories from AMBER tools, MDAnalysis and SciPy's classic
NetCDF writer, read by us and by MDAnalysis / SciPy."""
import struct
import warnings

import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_trajectory

scipy_io = pytest.importorskip("scipy.io")
mda = pytest.importorskip("MDAnalysis")
datafiles = pytest.importorskip("MDAnalysisTests.datafiles")
from MDAnalysis.coordinates.TRJ import NCDFReader, NCDFWriter  # noqa: E402
from MDAnalysis.lib.mdamath import triclinic_vectors  # noqa: E402

CELL_ATOL = 2e-5  # relative to the cell size: float32 arithmetic against float64


def peer_frames(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r = NCDFReader(path)
        frames = [(ts.positions.copy(), None if ts.dimensions is None else
                   triclinic_vectors(ts.dimensions, dtype=np.float64)) for ts in r]
        dt = r.ts.dt if r.n_frames > 1 else None
        r.close()
    return frames, dt


def compare(t, frames):
    check_trajectory(t)
    assert t.n_frames == len(frames)
    pos = (t.frame_positions_flat if t.heterogeneous else t.frame_positions).reshape(t.n_frames, t.n_atoms, 3)
    cells = t.frame_cells.reshape(-1, 3, 3) if t.varies_cell else np.repeat(t.box_matrix[None], t.n_frames, 0)
    scale = max(1.0, float(np.abs(t.box_matrix).max()))
    for i, (xyz, cell) in enumerate(frames):
        np.testing.assert_array_equal(pos[i], xyz)
        if cell is None:
            assert not t.box_matrix.any()
        else:
            np.testing.assert_allclose(cells[i], cell, rtol=0, atol=CELL_ATOL * scale)


@pytest.mark.parametrize("name", ["NCDF", "NCDFtruncoct", "TRJ_NCBOX", "CPPTRAJ_TRAJ"])
def test_files_of_the_test_suite(name):
    path = getattr(datafiles, name)
    with open(path, "rb") as f:
        t = zp.parse_netcdf(f.read())
    frames, dt = peer_frames(path)
    compare(t, frames)
    assert t.timestep_ps == pytest.approx(max(dt, 0.0), rel=1e-6)


def test_double_coordinates_are_refused():
    # This file (positions and forces) stores coordinates as NC_DOUBLE.
    with open(datafiles.PFncdf_Trj, "rb") as f:
        data = f.read()
    with pytest.raises(ValueError, match=r"^'coordinates' must be NC_FLOAT \(5\), got 6$"):
        zp.parse_netcdf(data)


def test_written_by_mdanalysis(tmp_path):
    rng = np.random.default_rng(3)
    n_atoms, n_frames = 29, 5
    path = str(tmp_path / "w.ncdf")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        u = mda.Universe.empty(n_atoms, trajectory=True)
        with NCDFWriter(path, n_atoms) as w:
            for i in range(n_frames):
                u.atoms.positions = rng.uniform(-40, 40, size=(n_atoms, 3)).astype(np.float32)
                u.dimensions = [30 + i, 31, 32, 90, 90 if i < 2 else 100, 90]
                u.trajectory.ts.time = 2.5 * i
                w.write(u.atoms)
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"CDF\x02"
    t = zp.parse_netcdf(data)
    frames, dt = peer_frames(path)
    compare(t, frames)
    assert t.varies_cell
    assert t.timestep_ps == pytest.approx(dt, rel=1e-6)


def write_amber_with_scipy(path, coords, times, lengths, angles, version):
    """The AMBER trajectory layout, written through SciPy's classic writer."""
    f = scipy_io.netcdf_file(path, "w", version=version)
    f.Conventions = "AMBER"
    f.ConventionVersion = "1.0"
    f.program = "scipy"
    f.programVersion = "1"
    f.createDimension("frame", None)
    f.createDimension("spatial", 3)
    f.createDimension("atom", coords.shape[1])
    f.createDimension("cell_spatial", 3)
    f.createDimension("cell_angular", 3)
    f.createDimension("label", 5)
    f.createVariable("spatial", "c", ("spatial",))[:] = np.array(list("xyz"), "S1")
    f.createVariable("cell_spatial", "c", ("cell_spatial",))[:] = np.array(list("abc"), "S1")
    ca = f.createVariable("cell_angular", "c", ("cell_angular", "label"))
    ca[:] = np.array([list("alpha"), list("beta "), list("gamma")], "S1")
    t = f.createVariable("time", "f", ("frame",))
    t.units = "picosecond"
    c = f.createVariable("coordinates", "f", ("frame", "atom", "spatial"))
    c.units = "angstrom"
    cl = f.createVariable("cell_lengths", "d", ("frame", "cell_spatial"))
    cl.units = "angstrom"
    cg = f.createVariable("cell_angles", "d", ("frame", "cell_angular"))
    cg.units = "degree"
    for i in range(coords.shape[0]):
        t[i] = times[i]
        c[i] = coords[i]
        cl[i] = lengths[i]
        cg[i] = angles[i]
    f.close()


@pytest.fixture(params=[1, 2])
def scipy_file(request, tmp_path):
    rng = np.random.default_rng(request.param)
    n_frames, n_atoms = 4, 17
    coords = rng.uniform(-20, 20, size=(n_frames, n_atoms, 3)).astype(np.float32)
    times = [100.0, 100.25, 100.5, 100.75]
    lengths = [[25.0, 26.0, 27.0]] * 3 + [[25.5, 26.0, 27.0]]
    angles = [[109.4712206, 109.4712206, 109.4712206]] * 4
    path = str(tmp_path / f"v{request.param}.nc")
    write_amber_with_scipy(path, coords, times, lengths, angles, request.param)
    with open(path, "rb") as f:
        data = f.read()
    assert data[3] == request.param
    return path, data, coords, lengths, angles


def test_written_by_scipy(scipy_file):
    path, data, coords, lengths, angles = scipy_file
    t = zp.parse_netcdf(data)
    # Checked against SciPy's own reading of the variables (MDAnalysis reads
    # only the 64-bit-offset version).
    f = scipy_io.netcdf_file(path, "r", mmap=False)
    np.testing.assert_array_equal(t.frame_positions_flat.reshape(coords.shape), f.variables["coordinates"][:])
    time = f.variables["time"][:]
    assert t.timestep_ps == np.float32(time[1]) - np.float32(time[0])
    cells = t.frame_cells.reshape(-1, 3, 3)
    for i in range(len(coords)):
        ref = triclinic_vectors(np.r_[f.variables["cell_lengths"][i], f.variables["cell_angles"][i]],
                                dtype=np.float64)
        np.testing.assert_allclose(cells[i], ref, rtol=0, atol=CELL_ATOL * 30)
    f.close()
    if data[3] == 2:
        frames, dt = peer_frames(path)
        compare(t, frames)


def test_streaming_count_matches_written_count(scipy_file):
    _, data, coords, _, _ = scipy_file
    full = zp.parse_netcdf(data)
    streaming = data[:4] + struct.pack(">I", 0xFFFFFFFF) + data[8:]
    t = zp.parse_netcdf(streaming)
    assert t.n_frames == full.n_frames == len(coords)
    assert t.frame_positions_flat.tobytes() == full.frame_positions_flat.tobytes()


def test_cdf1_and_cdf2_of_the_same_content(tmp_path):
    rng = np.random.default_rng(11)
    coords = rng.uniform(-20, 20, size=(3, 8, 3)).astype(np.float32)
    args = (coords, [0.0, 1.0, 2.0], [[20.0, 20.0, 20.0]] * 3, [[90.0, 90.0, 90.0]] * 3)
    out = []
    for v in (1, 2):
        path = str(tmp_path / f"s{v}.nc")
        write_amber_with_scipy(path, *args, version=v)
        with open(path, "rb") as f:
            out.append(zp.parse_netcdf(f.read()))
    a, b = out
    assert a.frame_positions.tobytes() == b.frame_positions.tobytes()
    assert a.box_matrix.tolist() == b.box_matrix.tolist() == [[20, 0, 0], [0, 20, 0], [0, 0, 20]]
    assert a.timestep_ps == b.timestep_ps == 1.0
