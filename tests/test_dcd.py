"""DCD reader: byte orders, header styles, unit cells, timestep, truncation, errors."""
import struct

import numpy as np
import pytest

import zerith_parser as zp
from fixtures.builders import dcd_bytes, dcd_header, fortran_record
from invariants import check_trajectory

AKMA_PS = np.float32(0.04888821)  # one AKMA time unit in picoseconds


def coords(n_frames=3, n_atoms=4, seed=0):
    rng = np.random.default_rng(seed)
    return (rng.normal(size=(n_frames, n_atoms, 3)) * 20).astype(np.float32)


def frames_of(t):
    flat = t.frame_positions_flat if t.heterogeneous else t.frame_positions
    return flat.reshape(t.n_frames, t.n_atoms, 3)


def reference_cell(a, b, c, alpha, beta, gamma):
    """Lattice vectors in float64: a along x, b in the xy plane."""
    al, be, ga = np.radians([alpha, beta, gamma])
    cx = c * np.cos(be)
    cy = c * (np.cos(al) - np.cos(be) * np.cos(ga)) / np.sin(ga)
    return np.array([[a, 0, 0], [b * np.cos(ga), b * np.sin(ga), 0], [cx, cy, np.sqrt(c * c - cx * cx - cy * cy)]])


@pytest.mark.parametrize("endian", ["<", ">"])
def test_both_byte_orders_read_the_same_frames(endian):
    xyz = coords()
    t = zp.parse_dcd(dcd_bytes(xyz, endian=endian, cells=[(30, 31, 32, 90, 90, 90)] * 3))
    check_trajectory(t)
    assert (t.n_atoms, t.n_frames, t.heterogeneous) == (4, 3, False)
    np.testing.assert_array_equal(frames_of(t), xyz)
    assert t.box_matrix.tolist() == [[30, 0, 0], [0, 31, 0], [0, 0, 32]]


def test_velocity_magic_and_no_cells():
    t = zp.parse_dcd(dcd_bytes(coords(1), magic=b"VELD"))
    assert t.n_frames == 1 and not t.box_matrix.any() and not t.heterogeneous


def test_xplor_header_ignores_cell_flag_and_reads_double_delta():
    xyz = coords(2)
    # The double at offset 40 puts a non-zero word at offset 44, where a
    # CHARMM header keeps its unit-cell flag; the frames have no cell records.
    data = dcd_bytes(xyz, version=0, xplor_delta=2.0, nsavc=10)
    assert struct.unpack_from("<i", data, 4 + 44)[0] != 0
    t = zp.parse_dcd(data)
    np.testing.assert_array_equal(frames_of(t), xyz)
    assert not t.box_matrix.any()
    assert t.timestep_ps == np.float32(10) * (np.float32(2.0) * AKMA_PS)


@pytest.mark.parametrize("nset, expected", [(2, 2), (0, 3), (-1, 3), (5, 3)])
def test_nset_caps_frames_when_positive(nset, expected):
    xyz = coords(3)
    t = zp.parse_dcd(dcd_bytes(xyz, nset=nset))
    assert t.n_frames == expected
    np.testing.assert_array_equal(frames_of(t), xyz[:expected])


@pytest.mark.parametrize("delta, nsavc, expected", [
    (0.0, 10, 1.0),
    (-1.0, 10, 1.0),
    (2.0, 10, np.float32(10) * (np.float32(2.0) * AKMA_PS)),
    (2.0, 0, np.float32(2.0) * AKMA_PS),  # NSAVC below 1 counts as 1
])
def test_timestep(delta, nsavc, expected):
    t = zp.parse_dcd(dcd_bytes(coords(1), delta=delta, nsavc=nsavc))
    assert t.timestep_ps == float(expected)


def test_timestep_is_in_picoseconds():
    # A 2 fs step saved every 500 steps, stored the way CHARMM and NAMD store
    # it: DELTA in AKMA time units (48.88821 fs each).
    t = zp.parse_dcd(dcd_bytes(coords(1), delta=0.002 / 0.04888821, nsavc=500))
    assert t.timestep_ps == pytest.approx(1.0, rel=1e-6)


@pytest.mark.parametrize("stored", [(0.0, 0.0, 0.5), (90.0, 90.0, 60.0)])
def test_cell_angles_as_cosines_or_degrees(stored):
    t = zp.parse_dcd(dcd_bytes(coords(1), cells=[(10, 11, 12, *stored)]))
    np.testing.assert_allclose(t.box_matrix, reference_cell(10, 11, 12, 90, 90, 60), atol=2e-5)
    # The exact-zero cosines of alpha and beta are taken as exactly 90 degrees.
    same = zp.parse_dcd(dcd_bytes(coords(1), cells=[(10, 11, 12, 0.0, 0.0, 0.5)]))
    assert t.box_matrix.tolist() == same.box_matrix.tolist()


def test_triclinic_cosines():
    cos = np.cos(np.radians([80.0, 70.0, 100.0]))
    t = zp.parse_dcd(dcd_bytes(coords(1), cells=[(20, 21, 22, *cos)]))
    np.testing.assert_allclose(t.box_matrix, reference_cell(20, 21, 22, 80, 70, 100), atol=5e-5)


@pytest.mark.parametrize("angles", [(90.0005, 89.9995, 90.0), (1e-6, -1e-6, 0.0)])
def test_near_right_angles_give_exact_diagonal(angles):
    t = zp.parse_dcd(dcd_bytes(coords(1), cells=[(10, 11, 12, *angles)]))
    m = t.box_matrix
    assert m.diagonal().tolist() == [10, 11, 12]
    assert m[~np.eye(3, dtype=bool)].tolist() == [0.0] * 6
    assert not np.signbit(m[~np.eye(3, dtype=bool)]).any()


def test_shape_matrix_cell_record():
    # The symmetric box matrix in the six slots (H11, H21, H22, H31, H32, H33),
    # recognisable by its negative entry. Lattice vectors are its rows.
    h = np.array([[30.8, 14.6, 9.6], [14.6, 31.8, -2.6], [9.6, -2.6, 32.7]])
    stored = (h[0, 0], h[1, 0], h[1, 1], h[2, 0], h[2, 1], h[2, 2])  # A, gamma, B, beta, alpha, C slots
    cell = struct.pack("<6d", *stored)
    t = zp.parse_dcd(dcd_bytes(coords(1), cells=[cell]))
    m = t.box_matrix.astype(np.float64)
    np.testing.assert_allclose(np.linalg.norm(m, axis=1), np.linalg.norm(h, axis=1), rtol=1e-6)
    np.testing.assert_allclose(m @ m.T, h @ h.T, rtol=0, atol=5e-3)  # same lengths and angles
    assert m[0, 1] == m[0, 2] == m[1, 2] == 0


def test_cell_outside_tolerance_is_not_diagonal():
    t = zp.parse_dcd(dcd_bytes(coords(1), cells=[(10, 10, 10, 90, 90, 90.002)]))
    assert t.box_matrix[1, 0] != 0


def test_cell_varying_only_in_last_frame():
    cells = [(30, 30, 30, 90, 90, 90)] * 2 + [(31, 30, 30, 90, 90, 90)]
    t = zp.parse_dcd(dcd_bytes(coords(3), cells=cells))
    check_trajectory(t)
    assert t.heterogeneous and t.varies_cell and not t.varies_atoms
    fc = t.frame_cells.reshape(3, 3, 3)
    assert fc[0].tolist() == fc[1].tolist() == t.box_matrix.tolist()
    assert fc[2].diagonal().tolist() == [31, 30, 30]
    np.testing.assert_array_equal(t.frame_positions_flat.reshape(3, 4, 3), coords(3))


def test_cell_changing_back_stays_heterogeneous():
    cells = [(30, 30, 30, 90, 90, 90), (31, 30, 30, 90, 90, 90), (30, 30, 30, 90, 90, 90)]
    t = zp.parse_dcd(dcd_bytes(coords(3), cells=cells))
    assert t.heterogeneous
    assert t.frame_cells.reshape(3, 9)[:, 0].tolist() == [30, 31, 30]


def test_cell_record_of_other_length_gives_no_cell():
    odd = b"\0" * 40  # not 48 bytes: the frame has no cell
    cell = (30, 30, 30, 90, 90, 90)
    # Frame 0 without a cell: later frames' cells start a variation, the
    # frames without one are listed as nine zeros.
    t = zp.parse_dcd(dcd_bytes(coords(3), cells=[odd, cell, odd]))
    check_trajectory(t)
    assert not t.box_matrix.any()
    assert t.frame_cells.reshape(3, 9)[:, 0].tolist() == [0, 30, 0]
    # Frame 0 with a cell: a later frame without one repeats it and changes nothing.
    t = zp.parse_dcd(dcd_bytes(coords(3), cells=[cell, odd, cell]))
    assert not t.heterogeneous and t.box_matrix[0, 0] == 30
    # Once varying, a frame without a cell lists frame 0's.
    t = zp.parse_dcd(dcd_bytes(coords(3), cells=[cell, (31, 30, 30, 90, 90, 90), odd]))
    assert t.frame_cells.reshape(3, 9)[:, 0].tolist() == [30, 31, 30]


def test_nan_cell_counts_as_change():
    cell = (30, 30, 30, 90, 90, 90)
    t = zp.parse_dcd(dcd_bytes(coords(2), cells=[cell, (float("nan"), 30, 30, 90, 90, 90)]))
    assert t.heterogeneous and np.isnan(t.frame_cells[9])


def _frame_starts(data, n_atoms, with_cells):
    """Byte offsets of each frame and of its X, Y, Z records."""
    pos = 4 + 84 + 4
    pos += 8 + struct.unpack_from("<I", data, pos)[0]  # title
    pos += 12  # atom count
    per = 3 * (8 + 4 * n_atoms) + (56 if with_cells else 0)
    starts = []
    while pos < len(data):
        x = pos + (56 if with_cells else 0)
        starts.append((pos, x, x + 8 + 4 * n_atoms, x + 2 * (8 + 4 * n_atoms)))
        pos += per
    return starts


@pytest.mark.parametrize("where, frames", [("cell", 2), ("x", 2), ("trailing", 3)])
def test_truncation_keeps_complete_frames(where, frames):
    xyz = coords(3)
    data = dcd_bytes(xyz, cells=[(30, 30, 30, 90, 90, 90)] * 3)
    cell, x, _, _ = _frame_starts(data, 4, True)[2]
    cut = {"cell": data[:cell + 20], "x": data[:x + 10], "trailing": data + b"\x01\x02\x03"}[where]
    t = zp.parse_dcd(cut)
    assert t.n_frames == frames
    np.testing.assert_array_equal(frames_of(t), xyz[:frames])


@pytest.mark.parametrize("record, message", [
    (2, "DCD record (16 bytes) extends beyond file end (pos {})"),
    (3, "DCD record (16 bytes) extends beyond file end (pos {})"),
])
def test_truncation_inside_y_or_z_fails(record, message):
    data = dcd_bytes(coords(3))
    start = _frame_starts(data, 4, False)[2][record]
    with pytest.raises(ValueError) as e:
        zp.parse_dcd(data[:start + 10])
    assert str(e.value) == message.format(start + 4)


def test_later_x_record_of_wrong_length_ends_the_frames():
    xyz = coords(3)
    data = bytearray(dcd_bytes(xyz))
    x = _frame_starts(bytes(data), 4, False)[2][1]
    struct.pack_into("<I", data, x, 12)  # frame 3's X record claims 3 atoms
    struct.pack_into("<I", data, x + 4 + 12, 12)
    t = zp.parse_dcd(bytes(data))
    assert t.n_frames == 2


def _raw(natom_payload, frames=b"", header=None, title=b"\1\0\0\0" + b" " * 80):
    head = header if header is not None else dcd_header()
    return fortran_record(head) + fortran_record(title) + fortran_record(natom_payload) + frames


@pytest.mark.parametrize("data, message", [
    (b"", "DCD file too small"),
    (struct.pack("<I", 84) + struct.pack("<i", 2_000_000_000) + b"\0" * 12, "DCD file too small"),
    (b"\x01\xab\x00\x54" + b"\0" * 200, "not a valid DCD file (first 4 bytes: 01 ab 00 54)"),
    (_raw(struct.pack("<i", 4), header=dcd_header(magic=b"CORE")), "DCD magic not found (got [67, 79, 82, 69])"),
    (_raw(struct.pack("<i", 4), header=dcd_header(namnf=3)), "fixed-atom DCD files (NAMNF=3) are not supported"),
    (_raw(struct.pack("<ii", 4, 4)), "DCD NATOM block has unexpected size 8 (expected 4)"),
    (_raw(struct.pack("<i", 0)), "DCD file reports zero atoms"),
    (_raw(struct.pack("<i", -5)), "DCD file reports a negative atom count (-5)"),
    (_raw(struct.pack("<i", 4)), "no frames found in DCD file"),
    (_raw(struct.pack("<i", 4), b"\0\0"), "no frames found in DCD file"),
    (_raw(struct.pack("<i", 5), fortran_record(b"\0" * 16)), "DCD X-coord record size 16 != expected 20"),
    (_raw(struct.pack("<i", 2_000_000_000), fortran_record(b"\0" * 16)),
     "DCD X-coord record size 16 != expected 8000000000"),
    (_raw(struct.pack("<i", 4), fortran_record(b"\0" * 16) * 2 + fortran_record(b"\0" * 12)),
     "DCD Z-coord record size 12 != expected 16"),
    (_raw(struct.pack("<i", 4), fortran_record(b"\0" * 16) + fortran_record(b"\0" * 20)),
     "DCD Y-coord record size 20 != expected 16"),
    (_raw(struct.pack("<i", 4), fortran_record(b"\0" * 16) + fortran_record(b"\0" * 16, trailing=17)),
     "DCD Fortran record markers mismatch: 16 vs 17"),
    (_raw(struct.pack("<i", 4), fortran_record(b"\0" * 16) + b"\0\0"), "unexpected end of DCD data reading u32"),
    (fortran_record(dcd_header(), trailing=85) + b"\0" * 100, "DCD Fortran record markers mismatch: 84 vs 85"),
    (fortran_record(dcd_header()) + struct.pack("<I", 1000) + b"\0" * 100,
     "DCD record (1000 bytes) extends beyond file end (pos 96)"),
])
def test_errors(data, message):
    with pytest.raises(ValueError) as e:
        zp.parse_dcd(data)
    assert str(e.value) == message


def test_first_frame_x_record_failure_is_no_frames():
    # The first X record's marker runs past the end: nothing was read.
    data = _raw(struct.pack("<i", 4), struct.pack("<I", 16) + b"\0" * 8)
    with pytest.raises(ValueError, match="^no frames found in DCD file$"):
        zp.parse_dcd(data)


def test_big_endian_header_errors_use_file_order():
    data = fortran_record(dcd_header(endian=">"), ">") + fortran_record(b"\0\0\0\1" + b" " * 80, ">") + \
        fortran_record(struct.pack(">i", -5), ">")
    with pytest.raises(ValueError, match=r"^DCD file reports a negative atom count \(-5\)$"):
        zp.parse_dcd(data)


def test_wrong_argument_kind():
    with pytest.raises(TypeError):
        zp.parse_dcd("not bytes")
