"""Frames by index on every multi-frame result (len, frame(i), iteration,
all_positions), checked against MDAnalysis and ASE on real files and against
hand-built files whose every frame is known; the result types by name, their
pickling and their repr."""
import concurrent.futures
import gc
import multiprocessing
import pickle
import warnings

import numpy as np
import pytest

import zerith_parser as zp
from ext import needs_testing, testing
from fixtures import builders, jcampdx

f32 = np.float32


def atom(serial, name, x, y, z, element):
    name = name + " " * (4 - len(name))
    return (f"ATOM  {serial:>5} {name} ALA A   1    {x:8.3f}{y:8.3f}{z:8.3f}"
            f"  1.00  0.00          {element:>2}  ")


# Three models of 3, 2 and 4 atoms: each model's own atoms, as written.
MODELS = [
    [("C", 0.0, 0.0, 0.0), ("C", 1.5, 0.0, 0.0), ("O", 2.9, 0.0, 0.0)],
    [("N", 0.0, 0.5, 0.0), ("C", 1.4, 0.5, 0.0)],
    [("C", 0.0, 0.0, 1.0), ("C", 1.5, 0.0, 1.0), ("O", 2.7, 0.0, 1.0), ("N", 9.0, 9.0, 9.0)],
]
Z = {"C": 6, "N": 7, "O": 8, "Si": 14}


def multi_model_pdb(models):
    lines = []
    for m, model in enumerate(models):
        lines.append(f"MODEL     {m + 1:4d}")
        lines += [atom(k + 1, el, x, y, z, el) for k, (el, x, y, z) in enumerate(model)]
        lines.append("ENDMDL")
    return "\n".join(lines + ["END"]) + "\n"


# An XDATCAR whose triclinic cell changes every frame (as under NPT), Si and O.
XDATCAR_CELLS = [
    [[5.0, 0.0, 0.0], [0.5, 4.8, 0.0], [0.2, 0.3, 6.1]],
    [[5.1, 0.0, 0.0], [0.6, 4.7, 0.0], [0.1, 0.4, 6.0]],
    [[5.3, 0.1, 0.0], [0.4, 4.9, 0.0], [0.3, 0.2, 6.2]],
]
XDATCAR_FRAC = [
    [[0.0, 0.0, 0.0], [0.25, 0.25, 0.25], [0.5, 0.5, 0.1]],
    [[0.01, 0.0, 0.0], [0.26, 0.24, 0.25], [0.5, 0.52, 0.1]],
    [[0.02, 0.01, 0.0], [0.27, 0.23, 0.26], [0.49, 0.5, 0.12]],
]


def xdatcar_text():
    out = []
    for k, (cell, frac) in enumerate(zip(XDATCAR_CELLS, XDATCAR_FRAC)):
        out += ["SiO2", "1.0", *(" ".join(f"{v:.6f}" for v in row) for row in cell), "Si O", "1 2",
                f"Direct configuration= {k + 1}", *(" ".join(f"{v:.6f}" for v in p) for p in frac)]
    return "\n".join(out) + "\n"


def dump_frame(ts, atoms, box=((0, 10), (0, 10), (0, 10))):
    lines = ["ITEM: TIMESTEP", str(ts), "ITEM: NUMBER OF ATOMS", str(len(atoms)), "ITEM: BOX BOUNDS pp pp pp"]
    lines += [f"{lo} {hi}" for lo, hi in box] + ["ITEM: ATOMS id type x y z"]
    lines += [" ".join(str(v) for v in a) for a in atoms]
    return "\n".join(lines) + "\n"


# A LAMMPS dump losing an atom: frames of 3, 2 and 3 atoms (id type x y z).
DUMP_FRAMES = [
    [(1, 1, 0.5, 0.5, 0.5), (2, 2, 1.5, 0.5, 0.5), (3, 1, 2.5, 0.5, 0.5)],
    [(1, 1, 0.6, 0.5, 0.5), (3, 1, 2.6, 0.5, 0.5)],
    [(1, 1, 0.7, 0.5, 0.5), (2, 2, 1.7, 0.5, 0.5), (3, 1, 2.7, 0.5, 0.5)],
]


def uniform_xyz(n_frames=3):
    frames = []
    for k in range(n_frames):
        frames.append(f"2\nframe {k}\nO {k} 0 0\nH {k} 0.96 0\n")
    return "".join(frames)


def check_frame_types(f, n):
    assert f.positions.dtype == np.float32 and f.positions.shape == (n, 3)
    assert f.elements.dtype == np.uint8 and f.elements.shape == (n,)
    assert f.box_matrix.dtype == np.float32 and f.box_matrix.shape == (3, 3)
    assert f.bonds.dtype == np.uint32 and f.bonds.ndim == 2 and f.bonds.shape[1] == 2
    assert (f.bonds < max(n, 1)).all()
    for a in (f.positions, f.elements, f.box_matrix, f.bonds):
        assert not a.flags.writeable


# ---------------------------------------------------------------- structures


def test_models_of_differing_atom_counts_give_their_own_atoms():
    s = zp.parse_pdb(multi_model_pdb(MODELS))
    assert len(s) == 3 == 1 + s.n_frames
    for i, model in enumerate(MODELS):
        for f in (s.frame(i), s.frame(i - 3)):
            check_frame_types(f, len(model))
            np.testing.assert_array_equal(f.positions, np.array([a[1:] for a in model], dtype=f32))
            assert f.elements.tolist() == [Z[a[0]] for a in model]
            assert not f.box_matrix.any() and f.time_ps is None
    # Each model's bonds join its own atoms: C-C and C-O of models 1 and 3,
    # N-C of model 2 (the far N of model 3 joins nothing).
    assert [sorted(map(tuple, s.frame(i).bonds.tolist())) for i in range(3)] == [
        [(0, 1), (1, 2)], [(0, 1)], [(0, 1), (1, 2)]]
    with pytest.raises(ValueError, match=r"atom count varies between frames \(2 to 4 atoms\).*frame\(i\)"):
        s.all_positions()


def test_models_agree_with_gemmi(tmp_path):
    gemmi = pytest.importorskip("gemmi")
    path = tmp_path / "models.pdb"
    path.write_text(multi_model_pdb(MODELS))
    peer = gemmi.read_structure(str(path))
    s = zp.read(path)
    assert len(s) == len(peer)
    for f, model in zip(s, peer):
        atoms = [a for ch in model for res in ch for a in res]
        np.testing.assert_allclose(f.positions, [[a.pos.x, a.pos.y, a.pos.z] for a in atoms], atol=1e-6)
        assert f.elements.tolist() == [a.element.atomic_number for a in atoms]


def test_xdatcar_with_a_changing_cell_gives_each_frame_its_cell(tmp_path):
    s = zp.parse_vasp(xdatcar_text())
    assert len(s) == 3
    for i, (cell, frac) in enumerate(zip(XDATCAR_CELLS, XDATCAR_FRAC)):
        f = s.frame(i)
        check_frame_types(f, 3)
        np.testing.assert_array_equal(f.box_matrix, np.array(cell, dtype=f32))
        np.testing.assert_allclose(f.positions, np.array(frac) @ np.array(cell), atol=2e-5)
        assert f.elements.tolist() == [14, 8, 8]
        # The atoms are frame 0's: so are the bonds.
        np.testing.assert_array_equal(f.bonds, s.bonds)
    # The atom count is fixed, whatever the cell does.
    np.testing.assert_array_equal(s.all_positions(), np.stack([f.positions for f in s]))
    ase_io = pytest.importorskip("ase.io")
    path = tmp_path / "XDATCAR"
    path.write_text(xdatcar_text())
    peer = ase_io.read(str(path), index=":", format="vasp-xdatcar")
    assert len(peer) == len(s)
    for f, a in zip(s, peer):
        np.testing.assert_allclose(f.box_matrix, a.cell.array, atol=1e-6)
        np.testing.assert_allclose(f.positions, a.positions, atol=2e-5)
        assert f.elements.tolist() == a.numbers.tolist()


def test_uniform_frames_are_read_only_views_of_the_rows():
    s = zp.parse_xyz(uniform_xyz(3))
    assert not s.heterogeneous and len(s) == 3
    assert s.frame(0).positions.tolist() == [[0, 0, 0], [0, f32(0.96), 0]]
    for i in (1, 2):
        f = s.frame(i)
        # Row i - 1 of frame_positions, by its documented layout.
        np.testing.assert_array_equal(f.positions, s.frame_positions[i - 1].reshape(-1, 3))
        assert np.shares_memory(f.positions, s.frame_positions)
        assert f.positions[:, 0].tolist() == [i, i]
        np.testing.assert_array_equal(f.elements, s.elements)
        with pytest.raises(ValueError):
            f.positions[0, 0] = 1.0
    all_pos = s.all_positions()
    assert all_pos.shape == (3, 2, 3) and all_pos.dtype == np.float32
    assert all_pos[:, 0, 0].tolist() == [0, 1, 2]


def test_single_frame_structure():
    s = zp.parse_xyz("3\n\nO 0 0 0\nH 0.96 0 0\nH 0 0.96 0\n")
    assert len(s) == 1 and s.n_frames == 0
    (f,) = list(s)
    check_frame_types(f, 3)
    np.testing.assert_array_equal(f.positions, s.positions)
    assert np.shares_memory(f.positions, s.positions)
    assert sorted(map(tuple, f.bonds.tolist())) == [(0, 1), (0, 2)]
    assert s.all_positions().shape == (1, 3, 3)


def test_a_frame_keeps_its_result_alive():
    f = zp.parse_xyz(uniform_xyz(4)).frame(-1)
    gc.collect()
    _ = [np.ones(10000, dtype=f32) for _ in range(50)]  # reuse of freed memory would show
    assert f.positions[:, 0].tolist() == [3, 3]


# -------------------------------------------------------------- trajectories

def mda_reader(path):
    pytest.importorskip("MDAnalysis")
    from MDAnalysis.coordinates.DCD import DCDReader
    from MDAnalysis.coordinates.TRJ import NCDFReader
    from MDAnalysis.coordinates.XTC import XTCReader
    cls = {"xtc": XTCReader, "dcd": DCDReader, "nc": NCDFReader, "ncdf": NCDFReader}[path.rsplit(".", 1)[1]]
    return cls(path)


# NPT files (the cell changes every frame), a fixed cell, and no cell.
TRAJECTORIES = ["XTC", "COORDINATES_XTC", "XTC_sub_sol", "DCD_TRICLINIC", "LAMMPSdcd2", "TRJ_NCBOX", "NCDFtruncoct",
                "waterDCD", "XTC_multi_frame", "RANDOM_WALK", "DCD"]


@pytest.mark.parametrize("name", TRAJECTORIES)
def test_trajectory_frames_match_mdanalysis(name):
    datafiles = pytest.importorskip("MDAnalysisTests.datafiles")
    from MDAnalysis.lib.mdamath import triclinic_vectors
    path = getattr(datafiles, name)
    t = zp.read(path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r = mda_reader(path)
        assert len(t) == r.n_frames == t.n_frames
        all_pos = t.all_positions()
        assert all_pos.shape == (len(t), t.n_atoms, 3) and not all_pos.flags.writeable
        # The rectangular layout is viewed, not copied.
        assert np.shares_memory(all_pos, t.frame_positions_flat if t.heterogeneous else t.frame_positions)
        scale = max(1.0, float(np.abs(t.box_matrix).max()) / 10)
        for i in sorted({0, 1, len(t) // 2, len(t) - 1}):
            ts = r[i]
            for f in (t.frame(i), t.frame(i - len(t))):
                check_frame_types(f, t.n_atoms)
                np.testing.assert_array_equal(f.positions, ts.positions)
                np.testing.assert_array_equal(all_pos[i], ts.positions)
                if ts.dimensions is None:
                    assert not f.box_matrix.any()
                else:
                    np.testing.assert_allclose(f.box_matrix, triclinic_vectors(ts.dimensions), rtol=0,
                                               atol=2e-5 * scale)
                assert not f.elements.any() and f.bonds.shape == (0, 2)
                # XTC and NetCDF frames carry their time; DCD frames are given none.
                if path.endswith(".dcd"):
                    assert f.time_ps is None
                else:
                    assert type(f.time_ps) is float and f.time_ps == ts.time
        r.close()


def test_trajectory_iteration_yields_every_frame():
    coords = np.arange(4 * 3 * 3, dtype=f32).reshape(4, 3, 3)
    cells = [(10 + k, 11, 12, 90, 90, 90) for k in range(4)]
    t = zp.parse_dcd(builders.dcd_bytes(coords, cells=cells))
    frames = list(t)
    assert len(frames) == len(t) == 4
    for k, f in enumerate(frames):
        np.testing.assert_array_equal(f.positions, coords[k])
        np.testing.assert_allclose(np.diag(f.box_matrix), [10 + k, 11, 12], rtol=1e-6)
    np.testing.assert_array_equal(t.all_positions(), coords)


def test_dump_with_a_varying_atom_count():
    text = "".join(dump_frame(10 * k, atoms) for k, atoms in enumerate(DUMP_FRAMES))
    t = zp.parse_lammpstrj(text)
    assert len(t) == 3 and t.heterogeneous and t.varies_atoms
    for i, atoms in enumerate(DUMP_FRAMES):
        f = t.frame(i)
        check_frame_types(f, len(atoms))
        np.testing.assert_array_equal(f.positions, np.array([a[2:] for a in atoms], dtype=f32))
        # By the documented layout: the atoms from entry i to i + 1 of the offsets.
        off = t.frame_atom_offsets
        np.testing.assert_array_equal(f.positions.ravel(), t.frame_positions_flat[3 * off[i]:3 * off[i + 1]])
        assert not f.elements.any()  # type ids are not atomic numbers
        if t.frame_elements.size:  # they stay in the side table
            assert t.frame_elements[off[i]:off[i + 1]].tolist() == [a[1] for a in atoms]
        np.testing.assert_array_equal(f.box_matrix, np.diag([10, 10, 10]).astype(f32))
        assert f.time_ps is None  # TIMESTEP counts steps, it is not a time
    with pytest.raises(ValueError, match=r"atom count varies between frames \(2 to 3 atoms\); read each frame "
                                         r"with frame\(i\)"):
        t.all_positions()
    # The structure reader of the same dump: frame 0 then the extra frames.
    s = zp.parse_lammpstrj_structure(text)
    assert len(s) == 3
    for i, atoms in enumerate(DUMP_FRAMES):
        np.testing.assert_array_equal(s.frame(i).positions, np.array([a[2:] for a in atoms], dtype=f32))


@needs_testing
def test_side_tables_of_equal_counts_are_viewed_whole():
    # Type ids that change while the atom count stays: offsets of equal steps,
    # so all_positions is still one view; frames name no elements.
    flat = np.arange(2 * 2 * 3, dtype=f32)
    t = testing.make_trajectory(2, 2, flat.tolist(), hetero={
        "frame_atom_offsets": [0, 2, 4], "frame_elements": [1, 2, 2, 1], "max_atoms": 2,
        "varies_topology": True})
    assert t.heterogeneous
    all_pos = t.all_positions()
    np.testing.assert_array_equal(all_pos, flat.reshape(2, 2, 3))
    assert np.shares_memory(all_pos, t.frame_positions_flat)
    assert not t.frame(0).elements.any() and not t.frame(1).elements.any()


# ------------------------------------------------------------ index rules


def results():
    return {
        "structure": zp.parse_xyz(uniform_xyz(3)),
        "heterogeneous structure": zp.parse_pdb(multi_model_pdb(MODELS)),
        "trajectory": zp.parse_dcd(builders.dcd_bytes(np.zeros((3, 2, 3), dtype=f32))),
    }


@pytest.mark.parametrize("kind", ["structure", "heterogeneous structure", "trajectory"])
@pytest.mark.parametrize("i", [3, -4, 2**40, -(2**40)])
def test_frame_outside_the_result_raises_index_error(kind, i):
    r = results()[kind]
    assert len(r) == 3
    with pytest.raises(IndexError, match=rf"^frame index {i} is out of range for 3 frames$"):
        r.frame(i)


@pytest.mark.parametrize("bad", ["1", 1.0, None])
def test_frame_index_must_be_an_int(bad):
    with pytest.raises(TypeError):
        results()["structure"].frame(bad)


@needs_testing
def test_empty_trajectory_has_no_frames():
    t = testing.make_trajectory(2, 0, [])
    assert len(t) == 0 and list(t) == [] and t.all_positions().shape == (0, 2, 3)
    with pytest.raises(IndexError):
        t.frame(0)


def test_spectrum_has_no_frames():
    sp = zp.parse_jcampdx(jcampdx.AFFN)
    assert not hasattr(sp, "frame") and not hasattr(sp, "all_positions")
    with pytest.raises(TypeError):
        len(sp)


def test_damaged_pickle_state_raises_instead_of_reading_outside():
    s = zp.parse_xyz(uniform_xyz(3))
    restore, (state,) = s.__reduce__()
    state = list(state)
    state[8] = np.zeros((2, 3), dtype=f32)  # frame_positions: two rows of one atom, not of two
    damaged = restore(tuple(state))
    with pytest.raises(ValueError, match="frame arrays do not hold this frame"):
        damaged.frame(2)
    state[8] = np.zeros((2, 6), dtype=np.float64)  # the wrong dtype
    with pytest.raises(ValueError, match="frame arrays do not hold this frame"):
        restore(tuple(state)).frame(1)


# ------------------------------------------------- types, pickle, repr


def all_kinds():
    s = zp.parse_xyz('2\nLattice="5 0 0 0 5 0 0 0 6" Properties=species:S:1:pos:R:3\nNa 0 0 0\nCl 2.8 0 0\n')
    t = zp.parse_dcd(builders.dcd_bytes(np.arange(18, dtype=f32).reshape(2, 3, 3)))
    sp = zp.parse_jcampdx(jcampdx.AFFN)
    return {"structure": s, "trajectory": t, "spectrum": sp, "frame": t.frame(1)}


TYPES = {"structure": "Structure", "trajectory": "Trajectory", "spectrum": "Spectrum", "frame": "Frame"}
ATTRS = {
    "structure": ["positions", "elements", "bonds", "bond_orders", "box_matrix", "box_origin", "frame_positions",
                  "n_atoms", "n_frames", "warnings"],
    "trajectory": ["frame_positions", "box_matrix", "n_atoms", "n_frames", "timestep_ps", "heterogeneous"],
    "spectrum": ["title", "data_type", "x_units", "y_units", "x", "y", "warnings"],
    "frame": ["positions", "elements", "box_matrix", "bonds", "time_ps"],
}


def cloudpickle_dumps(obj):
    return pytest.importorskip("cloudpickle").dumps(obj)


@pytest.mark.parametrize("dumps", [pickle.dumps, cloudpickle_dumps], ids=["pickle", "cloudpickle"])
@pytest.mark.parametrize("kind", list(TYPES))
def test_types_are_importable_and_pickle_by_reference(kind, dumps):
    # cloudpickle is what distributed schedulers send tasks and results with:
    # an importable class goes by reference there too.
    r = all_kinds()[kind]
    cls = getattr(zp, TYPES[kind])
    assert isinstance(r, cls) and type(r) is cls
    assert pickle.loads(dumps(cls)) is cls
    assert len(dumps(cls)) < 100
    back = pickle.loads(dumps(r))
    assert type(back) is cls
    for name in ATTRS[kind]:
        want, got = getattr(r, name), getattr(back, name)
        if isinstance(want, np.ndarray):
            assert got.dtype == want.dtype
            np.testing.assert_array_equal(got, want)
        else:
            assert got == want
    if kind == "frame":
        assert not back.positions.flags.writeable
    if kind in ("structure", "trajectory"):
        assert len(back) == len(r)
        for a, b in zip(back, r):
            np.testing.assert_array_equal(a.positions, b.positions)
            np.testing.assert_array_equal(a.box_matrix, b.box_matrix)


def test_frame_times_survive_pickling():
    datafiles = pytest.importorskip("MDAnalysisTests.datafiles")
    t = zp.read(datafiles.TRJ_NCBOX)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r = mda_reader(datafiles.TRJ_NCBOX)
        want = [ts.time for ts in r]
        r.close()
    assert [f.time_ps for f in t] == want and len(set(want)) == len(want)
    back = pickle.loads(pickle.dumps(t))
    assert [f.time_ps for f in back] == want
    # A state of the earlier size (no frame times) still loads: no times.
    restore, (state,) = t.__reduce__()
    old = restore(tuple(state)[:14])
    assert [f.time_ps for f in old] == [None] * len(t)
    np.testing.assert_array_equal(old.all_positions(), t.all_positions())


def test_reprs_say_what_is_held():
    r = all_kinds()
    assert repr(r["structure"]) == "<PyStructure 2 atoms, 0 extra frames, 1 bond, cell [5 5 6]>"
    assert repr(r["trajectory"]).startswith("<PyTrajectoryData 2 frames of 3 atoms, ")
    # AFFN: ten points of absorbance against wavenumber.
    assert repr(r["spectrum"]) == ("<PySpectrum 'plain ordinates', INFRARED SPECTRUM, 10 points, "
                                   "ABSORBANCE against 1/CM>")
    assert repr(r["frame"]) == "<Frame 3 atoms, 0 bonds, no cell>"
    assert repr(zp.parse_pdb(multi_model_pdb(MODELS)).frame(2)) == "<Frame 4 atoms, 2 bonds, no cell>"


def _read_summary(path):
    r = zp.read(path)
    return r, type(r).__name__, len(r)


def test_results_cross_process_boundaries(tmp_path):
    # Worker processes started afresh (as a distributed scheduler's are) send
    # results back by pickle.
    paths = []
    for k in range(len(MODELS)):
        p = tmp_path / f"m{k}.pdb"
        p.write_text(multi_model_pdb(MODELS[:k + 1]))
        paths.append(str(p))
    (tmp_path / "run.dcd").write_bytes(builders.dcd_bytes(np.ones((2, 3, 3), dtype=f32)))
    paths.append(str(tmp_path / "run.dcd"))
    ctx = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=2, mp_context=ctx) as pool:
        out = list(pool.map(_read_summary, paths))
    assert [(name, n) for _, name, n in out] == [("PyStructure", k + 1) for k in range(len(MODELS))] + [("PyTrajectoryData", 2)]
    for (r, _, _), p in zip(out, paths):
        here = zp.read(p)
        for a, b in zip(r, here):
            np.testing.assert_array_equal(a.positions, b.positions)
