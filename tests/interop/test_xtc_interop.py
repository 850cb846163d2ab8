"""parse_xtc against MDAnalysis on real XTC files: the MDAnalysisTests trajectories
(written by GROMACS) and files written at test time by MDAnalysis's XTC writer.

Coordinates must match MDAnalysis's reading bit for bit in float32 (both turn
the stored nanometres into angstrom by one float32 multiplication by 10). Cells
must equal the stored box times 10, read through the xdrfile routines behind
MDAnalysis, and agree with MDAnalysis's box lengths and angles. The timestep is
frame 1's time minus frame 0's in float32 (1.0 for a single frame).
"""
import shutil
import warnings

import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_trajectory

mda = pytest.importorskip("MDAnalysis")
datafiles = pytest.importorskip("MDAnalysisTests.datafiles")
from MDAnalysis.coordinates.XTC import XTCReader  # noqa: E402
from MDAnalysis.lib.formats.libmdaxdr import XTCFile  # noqa: E402
from MDAnalysis.lib.mdamath import triclinic_box  # noqa: E402

warnings.filterwarnings("ignore", module="MDAnalysis")
TEN = np.float32(10)


def bits_equal(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.dtype == b.dtype == np.float32 and a.shape == b.shape and \
        np.array_equal(a.view(np.uint32), b.view(np.uint32))


def compare_with_mdanalysis(path):
    t = zp.parse_xtc(path.read_bytes())
    check_trajectory(t)
    with XTCFile(str(path)) as f:
        raw = list(f)  # as stored: nm, box rows, times
    reader = XTCReader(str(path))
    assert t.n_frames == len(raw) == reader.n_frames
    assert t.n_atoms == reader.n_atoms
    n3 = 3 * t.n_atoms
    flat = t.frame_positions_flat if t.heterogeneous else t.frame_positions.ravel()
    boxes = [fr.box * TEN for fr in raw]
    assert t.varies_cell == any(not np.array_equal(b, boxes[0]) for b in boxes[1:])
    for i, ts in enumerate(reader):
        assert bits_equal(flat[i * n3:(i + 1) * n3].reshape(-1, 3), ts.positions), f"frame {i}"
        cell = t.frame_cells[9 * i:9 * i + 9].reshape(3, 3) if t.varies_cell else t.box_matrix
        assert bits_equal(cell, boxes[i]), f"cell of frame {i}"
        if cell.any():
            np.testing.assert_allclose(triclinic_box(*cell), ts.dimensions, rtol=1e-5, atol=1e-4)
    assert bits_equal(t.box_matrix, boxes[0])
    if len(raw) > 1:
        assert t.timestep_ps == np.float32(raw[1].time) - np.float32(raw[0].time)
        assert t.timestep_ps == pytest.approx(reader.dt, rel=1e-6)
    else:
        assert t.timestep_ps == 1.0
    reader.close()
    return t


PACKAGE_FILES = ["XTC", "XTC_sub_sol", "XTC_MEMPROT", "AUX_EDR_XTC", "COORDINATES_XTC",
                 "XTC_multi_frame", "RANDOM_WALK"]


@pytest.mark.parametrize("name", PACKAGE_FILES)
def test_mdanalysistests_files(name, tmp_path):
    src = getattr(datafiles, name, None)
    if src is None:
        pytest.skip(f"MDAnalysisTests has no {name}")
    path = tmp_path / "traj.xtc"  # a copy: MDAnalysis stores an offsets cache beside the file
    shutil.copy(src, path)
    t = compare_with_mdanalysis(path)
    assert t.n_frames >= 1


def write(path, frames, boxes, times=None, **kw):
    n = frames[0].shape[0]
    u = mda.Universe.empty(n, trajectory=True)
    with mda.Writer(str(path), n, **kw) as w:
        for i, (pos, box) in enumerate(zip(frames, boxes)):
            u.atoms.positions = pos
            u.dimensions = box
            u.trajectory.ts.time = 0.75 * i if times is None else times[i]
            w.write(u.atoms)
    return path


def waters(rng, n_mol, edge):
    o = rng.uniform(0, edge, size=(n_mol, 3))
    u = rng.normal(size=(n_mol, 3))
    u /= np.linalg.norm(u, axis=1, keepdims=True)
    v = rng.normal(size=(n_mol, 3))
    v -= (v * u).sum(axis=1, keepdims=True) * u
    v /= np.linalg.norm(v, axis=1, keepdims=True)
    h1 = o + 0.9572 * u
    h2 = o + 0.9572 * (np.cos(1.8242) * u + np.sin(1.8242) * v)
    return np.stack([o, h1, h2], axis=1).reshape(-1, 3).astype(np.float32)


CUBE = [30.0, 30.0, 30.0, 90.0, 90.0, 90.0]


@pytest.mark.parametrize("n_atoms", [1, 3, 9, 10, 11, 257])
def test_written_random_systems(n_atoms, tmp_path):
    # 9 atoms or fewer are stored as plain floats, 10 or more compressed.
    rng = np.random.default_rng(n_atoms)
    frames = [rng.uniform(-5, 25, size=(n_atoms, 3)).astype(np.float32) for _ in range(4)]
    t = compare_with_mdanalysis(write(tmp_path / "r.xtc", frames, [CUBE] * 4))
    if n_atoms <= 9:  # plain floats: exactly the nm values MDAnalysis wrote, times 10
        stored = [(0.1 * f).astype(np.float32) * TEN for f in frames]  # the writer's A -> nm
        assert bits_equal(t.frame_positions.reshape(4, -1, 3), np.stack(stored))


def test_written_water_box(tmp_path):
    # Water hydrogens within a run of small deltas of their oxygen: the
    # writer's swap, repeated run lengths and changes of the small range.
    rng = np.random.default_rng(5)
    frames = []
    for _ in range(5):
        frames.append(np.concatenate([waters(rng, 400, 25.0),
                                      rng.uniform(0, 25, size=(50, 3)).astype(np.float32)]))
    t = compare_with_mdanalysis(write(tmp_path / "w.xtc", frames, [CUBE] * 5))
    assert t.n_atoms == 1250 and not t.heterogeneous


def test_written_chain_with_varying_triclinic_box(tmp_path):
    rng = np.random.default_rng(9)
    steps = rng.normal(size=(600, 3))
    chain = np.cumsum(1.5 * steps / np.linalg.norm(steps, axis=1, keepdims=True), axis=0)
    frames = [(chain + rng.normal(scale=0.1, size=chain.shape)).astype(np.float32) for _ in range(5)]
    boxes = [[50, 60, 70, 80, 95, 110]] * 2 + [[50, 60, 70.5, 80, 95, 110]] * 2 + [[50, 60, 70, 80, 95, 110]]
    t = compare_with_mdanalysis(write(tmp_path / "c.xtc", frames, boxes, times=[10, 12.5, 15, 17.5, 20]))
    assert t.varies_cell and t.frame_cells.size == 45 and t.timestep_ps == 2.5


@pytest.mark.parametrize("precision", [1, 2, 5])
def test_written_with_other_precisions(precision, tmp_path):
    # MDAnalysis takes the precision as decimal places: 10, 100, 100000 per nm.
    rng = np.random.default_rng(precision)
    frames = [waters(rng, 40, 15.0) for _ in range(3)]
    compare_with_mdanalysis(write(tmp_path / "p.xtc", frames, [CUBE] * 3, precision=precision))


def test_written_huge_coordinates_use_large_ranges(tmp_path):
    # A span of 2e5 nm at 1000 per nm is beyond 2^24: one bit field per
    # component. Bonded pairs keep runs of small deltas in the stream. (With no
    # close atoms at all the writer would index one past its range table and
    # store runs whose size comes from outside it; such files are refused.)
    rng = np.random.default_rng(3)
    frames = []
    for _ in range(2):
        a = rng.uniform(-1e6, 1e6, size=(15, 3))
        frames.append(np.stack([a, a + 1.2], axis=1).reshape(-1, 3).astype(np.float32))
    t = compare_with_mdanalysis(write(tmp_path / "h.xtc", frames, [CUBE] * 2))
    assert np.abs(t.frame_positions).max() > 5e5


def test_single_frame_written(tmp_path):
    rng = np.random.default_rng(0)
    t = compare_with_mdanalysis(write(tmp_path / "s.xtc", [waters(rng, 10, 9.0)], [CUBE]))
    assert t.n_frames == 1 and t.timestep_ps == 1.0
