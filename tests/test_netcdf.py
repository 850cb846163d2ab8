"""AMBER NetCDF reader: CDF-1 / CDF-2 headers, record layout, time, cells, errors."""
import struct

import numpy as np
import pytest

import zerith_parser as zp
from fixtures.builders import (NC_CHAR, NC_DOUBLE, NC_FLOAT, NC_INT, STREAMING, NcVar, amber_netcdf, netcdf_bytes,
                      text_att)
from invariants import check_trajectory


def coords(n_frames=3, n_atoms=4, seed=1):
    rng = np.random.default_rng(seed)
    return (rng.normal(size=(n_frames, n_atoms, 3)) * 20).astype(np.float32)


def frames_of(t):
    flat = t.frame_positions_flat if t.heterogeneous else t.frame_positions
    return flat.reshape(t.n_frames, t.n_atoms, 3)


def parse_error(data):
    with pytest.raises(ValueError) as e:
        zp.parse_netcdf(data)
    return str(e.value)


@pytest.mark.parametrize("version", [1, 2])
def test_cdf1_and_cdf2_read_the_same(version):
    xyz = coords()
    data = amber_netcdf(xyz, time=[5.0, 5.5, 6.0], cell_lengths=[[30, 31, 32]] * 3,
                        cell_angles=[[90, 90, 90]] * 3, version=version)
    assert data[3] == version
    t = zp.parse_netcdf(data)
    check_trajectory(t)
    assert (t.n_atoms, t.n_frames, t.heterogeneous, t.timestep_ps) == (4, 3, False, 0.5)
    np.testing.assert_array_equal(frames_of(t), xyz)
    assert t.box_matrix.tolist() == [[30, 0, 0], [0, 31, 0], [0, 0, 32]]


def test_streaming_record_count_from_file_length():
    # 3 atoms: one record is 36 bytes; 100 bytes after the data start hold 2.
    xyz = coords(3, 3)
    data = amber_netcdf(xyz, numrecs=STREAMING)
    full = len(data)
    data = data[:full - 108 + 100]
    t = zp.parse_netcdf(data)
    assert t.n_frames == 2
    np.testing.assert_array_equal(frames_of(t), xyz[:2])


def test_streaming_counts_the_last_record_when_coordinates_are_not_first():
    # time comes first in each record: the last frame's coordinates end 4 bytes
    # before the file does, less than a whole record.
    xyz = coords(3, 3)
    t = zp.parse_netcdf(amber_netcdf(xyz, time=[0, 1, 2], cell_lengths=[[9, 9, 9]] * 3, numrecs=STREAMING))
    assert t.n_frames == 3 and t.timestep_ps == 1.0
    np.testing.assert_array_equal(frames_of(t), xyz)


def test_streaming_without_record_variables():
    dims = [("atom", 2), ("spatial", 3)]
    data = netcdf_bytes(dims, [NcVar("coordinates", [0, 1], NC_FLOAT, b"\0" * 24)], numrecs=STREAMING)
    assert parse_error(data) == "streaming numrecs and recsize=0 — cannot determine frame count"


@pytest.mark.parametrize("times, expected", [([10.0, 12.0], 2.0), ([12.0, 10.0], 0.0), ([10.0], 1.0),
                                             ([0.0, float("nan")], 0.0), (None, 1.0)])
def test_timestep(times, expected):
    n = 2 if times is None else len(times)
    t = zp.parse_netcdf(amber_netcdf(coords(n), time=times))
    assert t.timestep_ps == expected


def test_time_of_another_type_is_ignored():
    dims = [("frame", 0), ("atom", 1), ("spatial", 3)]
    variables = [NcVar("time", [0], NC_DOUBLE, [struct.pack(">d", v) for v in (10, 12)]),
                 NcVar("coordinates", [0, 1, 2], NC_FLOAT, [b"\0" * 12] * 2)]
    assert zp.parse_netcdf(netcdf_bytes(dims, variables)).timestep_ps == 1.0


def test_each_frame_has_its_time():
    times = [0.5, 1.1, 1e9]
    t = zp.parse_netcdf(amber_netcdf(coords(3), time=times))
    assert [f.time_ps for f in t] == [float(np.float32(x)) for x in times]
    assert [f.time_ps for f in zp.parse_netcdf(amber_netcdf(coords(2)))] == [None, None]


def _time_file(nc_type, fmt, time_dims=(0,), time_first=True, cut=0):
    dims = [("frame", 0), ("atom", 1), ("spatial", 3)]
    time = NcVar("time", list(time_dims), nc_type, [struct.pack(fmt, v) for v in (10.25, 12.5)])
    if time_dims != (0,):
        time = NcVar("time", list(time_dims), nc_type, struct.pack(fmt, 10.25))
    xyz = NcVar("coordinates", [0, 1, 2], NC_FLOAT, [b"\0" * 12] * 2)
    data = netcdf_bytes(dims, [time, xyz] if time_first else [xyz, time])
    return data[:len(data) - cut]


@pytest.mark.parametrize("data, times", [
    (_time_file(NC_FLOAT, ">f"), [10.25, 12.5]),
    (_time_file(NC_DOUBLE, ">d"), [10.25, 12.5]),  # doubles, here exact as float32
    (_time_file(NC_INT, ">f"), [None, None]),  # not a time type
    (_time_file(NC_FLOAT, ">f", time_dims=(1,)), [None, None]),  # not one per frame
    (_time_file(NC_FLOAT, ">f", time_first=False), [10.25, 12.5]),
    (_time_file(NC_FLOAT, ">f", time_first=False, cut=2), [None, None]),  # last time cut off
])
def test_frame_times_only_when_every_frame_has_one(data, times):
    t = zp.parse_netcdf(data)
    assert t.n_frames == 2 and [f.time_ps for f in t] == times


def test_cells_near_right_angles_and_missing_angles():
    t = zp.parse_netcdf(amber_netcdf(coords(1), cell_lengths=[[10, 11, 12]], cell_angles=[[90.0005, 89.9995, 90]]))
    assert t.box_matrix.tolist() == [[10, 0, 0], [0, 11, 0], [0, 0, 12]]
    t = zp.parse_netcdf(amber_netcdf(coords(1), cell_lengths=[[10, 11, 12]]))
    assert t.box_matrix.tolist() == [[10, 0, 0], [0, 11, 0], [0, 0, 12]]


def test_triclinic_cell():
    t = zp.parse_netcdf(amber_netcdf(coords(1), cell_lengths=[[10, 10, 10]], cell_angles=[[109.4712206, 109.4712206,
                                                                                          109.4712206]]))
    m = t.box_matrix.astype(np.float64)
    # Truncated octahedron: all three vectors 10 long, pairwise at the given angle.
    np.testing.assert_allclose(np.linalg.norm(m, axis=1), [10, 10, 10], rtol=1e-6)
    cos = np.cos(np.radians(109.4712206))
    for i, j in ((0, 1), (0, 2), (1, 2)):
        assert m[i] @ m[j] / 100 == pytest.approx(cos, abs=1e-6)
    assert m[0, 1] == m[0, 2] == m[1, 2] == 0


def test_varying_cell():
    lengths = [[30, 30, 30], [30, 30, 30], [31, 30, 30]]
    t = zp.parse_netcdf(amber_netcdf(coords(3), cell_lengths=lengths, cell_angles=[[90, 90, 90]] * 3))
    check_trajectory(t)
    assert t.heterogeneous and t.varies_cell
    assert t.frame_cells.reshape(3, 9)[:, 0].tolist() == [30, 30, 31]
    np.testing.assert_array_equal(frames_of(t), coords(3))


def test_cells_cut_off_at_the_end_repeat_frame_0():
    # cell_lengths is stored after the coordinates in each record: cutting the
    # file inside the last record's cell leaves that frame without a cell.
    lengths = [[30, 30, 30], [31, 30, 30], [32, 30, 30]]
    data = amber_netcdf(coords(3), cell_lengths=lengths)
    t = zp.parse_netcdf(data[:-20])
    check_trajectory(t)
    assert t.n_frames == 3 and t.heterogeneous
    assert t.frame_cells.reshape(3, 9)[:, 0].tolist() == [30, 31, 30]
    # Without variation the missing cell changes nothing.
    t = zp.parse_netcdf(amber_netcdf(coords(3), cell_lengths=[[30, 30, 30]] * 3)[:-20])
    assert not t.heterogeneous and t.box_matrix[0, 0] == 30


def test_cell_lengths_of_another_type_are_ignored():
    dims = [("frame", 0), ("atom", 1), ("spatial", 3), ("cell_spatial", 3)]
    variables = [NcVar("coordinates", [0, 1, 2], NC_FLOAT, [b"\0" * 12]),
                 NcVar("cell_lengths", [0, 3], NC_FLOAT, [struct.pack(">3f", 10, 10, 10)])]
    t = zp.parse_netcdf(netcdf_bytes(dims, variables))
    assert not t.box_matrix.any() and not t.heterogeneous


def test_attributes_are_skipped_whatever_their_type():
    atts = [("scale_factor", NC_DOUBLE, 1, struct.pack(">d", 20.455)), ("odd", 3, 3, b"\0" * 6),
            ("bytes", 1, 5, b"abcde"), ("ints", NC_INT, 2, b"\0" * 8), text_att("units", "\u00e5ngstr\u00f6m")]
    xyz = coords(2)
    dims = [("frame", 0), ("spatial", 3), ("atom", 4)]
    variables = [NcVar("coordinates", [0, 2, 1], NC_FLOAT, [f.astype(">f4").tobytes() for f in xyz], atts=atts)]
    t = zp.parse_netcdf(netcdf_bytes(dims, variables, gatts=atts))
    np.testing.assert_array_equal(frames_of(t), xyz)  # no scale factor applied


def _header_only(body):
    return b"CDF\x01" + struct.pack(">I", 1) + body


def _coords_file(n_atoms=2, nc_type=NC_FLOAT, vsize=None, numrecs=None, records=1, dims=None):
    dims = dims or [("frame", 0), ("atom", n_atoms), ("spatial", 3)]
    var = NcVar("coordinates", [0, 1, 2], nc_type, [b"\0" * (12 * n_atoms)] * records, vsize=vsize)
    return netcdf_bytes(dims, [var], numrecs=numrecs)


@pytest.mark.parametrize("data, message", [
    (b"CDF", "file too short to be NetCDF"),
    (b"CDF\x05" + b"\0" * 40, "not a NetCDF CDF-1 or CDF-2 file (wrong magic bytes)"),
    (b"\x89HDF\r\n\x1a\n" + b"\0" * 40, "not a NetCDF CDF-1 or CDF-2 file (wrong magic bytes)"),
    (b"CDF\x01\0\0", "unexpected EOF reading u32"),
    (_header_only(struct.pack(">II", 11, 1)), "expected NC_DIMENSION tag (10), got 11"),
    (_header_only(struct.pack(">II", 0, 1)), "expected NC_DIMENSION tag (10), got 0"),
    (_header_only(struct.pack(">IIII", 0, 0, 10, 0)), "expected NC_ATTRIBUTE tag (12), got 10"),
    (_header_only(struct.pack(">IIIIII", 0, 0, 0, 0, 12, 1)), "expected NC_VARIABLE tag (11), got 12"),
    (_header_only(struct.pack(">IIIII", 0, 0, 12, 1, 1) + b"a\0\0\0" + struct.pack(">II", 7, 1)),
     "unknown nc_type 7 in attribute"),
    (_header_only(struct.pack(">IIIII", 0, 0, 12, 1, 1) + b"a\0\0\0" + struct.pack(">II", 6, 3) + b"\0" * 20),
     "unexpected EOF skipping attribute payload"),
    (_header_only(struct.pack(">III", 10, 1, 9) + b"atom"), "unexpected EOF reading string"),
    (_header_only(struct.pack(">III", 10, 1, 1) + b"\xff\0\0\0"),
     "invalid UTF-8 in NetCDF string: invalid utf-8 sequence of 1 bytes from index 0"),
    (_header_only(struct.pack(">III", 10, 1, 3) + b"a\xe2\x82\0"),
     "invalid UTF-8 in NetCDF string: incomplete utf-8 byte sequence from index 1"),
    (_header_only(struct.pack(">III", 10, 1, 4) + b"ab\xe2A"),
     "invalid UTF-8 in NetCDF string: invalid utf-8 sequence of 1 bytes from index 2"),
    (_header_only(struct.pack(">III", 10, 1, 4) + b"\xf0\x9f\x98A"),
     "invalid UTF-8 in NetCDF string: invalid utf-8 sequence of 3 bytes from index 0"),
    (_header_only(struct.pack(">III", 10, 1, 4) + b"\xed\xa0\x80A"),  # a surrogate
     "invalid UTF-8 in NetCDF string: invalid utf-8 sequence of 1 bytes from index 0"),
    (b"CDF\x02" + struct.pack(">IIIIIII", 1, 0, 0, 0, 0, 11, 1) + b"\0\0\0\1x\0\0\0"
     + struct.pack(">IIIII", 0, 0, 0, NC_FLOAT, 4) + b"\0\0\0\0", "unexpected EOF reading u64"),
    (_coords_file(dims=[("frame", 0), ("atoms", 2), ("spatial", 3)]),
     "missing 'atom' dimension — is this an AMBER NCTRAJ file?"),
    (netcdf_bytes([("atom", 0)], []), "'atom' dimension is zero"),
    (netcdf_bytes([("frame", 0), ("atom", 2)], [NcVar("coords", [0, 1], NC_FLOAT, [b"\0" * 24])]),
     "missing 'coordinates' variable (not an AMBER NCTRAJ file?)"),
    (_coords_file(nc_type=NC_DOUBLE), "'coordinates' must be NC_FLOAT (5), got 6"),
    (_coords_file(vsize=12), "'coordinates' vsize 12 != 24 (n_atoms=2 × 3 × 4)"),
    (_coords_file(numrecs=0), "NetCDF trajectory has 0 frames"),
    (_coords_file(numrecs=2), "frame 1 coordinates out of bounds (offset {})"),
    (_coords_file(numrecs=2_000_000_000), "frame 1 coordinates out of bounds (offset {})"),
])
def test_errors(data, message):
    if "{}" in message:
        # The second record would start right after the first: at the file end.
        message = message.format(len(data))
    assert parse_error(data) == message


def test_truncated_inside_a_frame_fails_whole():
    data = amber_netcdf(coords(3))
    assert parse_error(data[:-1]) == f"frame 2 coordinates out of bounds (offset {len(data) - 48})"


def test_non_record_coordinates_with_many_records():
    # coordinates(atom, spatial) is stored once; a record variable makes the
    # file claim many records. Reading them would repeat the same bytes.
    dims = [("frame", 0), ("atom", 2), ("spatial", 3)]
    variables = [NcVar("time", [0], NC_FLOAT, [b"\0" * 4] * 3), NcVar("coordinates", [1, 2], NC_FLOAT, b"\0" * 24)]
    assert parse_error(netcdf_bytes(dims, variables)) == (
        "'coordinates' is not a per-frame record variable (record size 4 < 24 bytes per frame) but the file has 3 "
        "records")
    # With a single record it is simply the one frame.
    variables = [NcVar("time", [0], NC_FLOAT, [b"\0" * 4]),
                 NcVar("coordinates", [1, 2], NC_FLOAT, np.arange(6, dtype=">f4").tobytes())]
    t = zp.parse_netcdf(netcdf_bytes(dims, variables))
    assert t.frame_positions.tolist() == [[0, 1, 2, 3, 4, 5]]


def test_char_variables_and_global_attributes_do_not_matter():
    dims = [("frame", 0), ("atom", 1), ("spatial", 3), ("label", 7)]
    variables = [NcVar("title", [3], NC_CHAR, b"odd one"), NcVar("coordinates", [0, 1, 2], NC_FLOAT,
                                                                 [struct.pack(">3f", 1, 2, 3)])]
    t = zp.parse_netcdf(netcdf_bytes(dims, variables))
    assert t.frame_positions.tolist() == [[1, 2, 3]]


def test_wrong_argument_kind():
    with pytest.raises(TypeError):
        zp.parse_netcdf("CDF\x01")
    with pytest.raises(ValueError):  # any buffer is data: this one is cut short
        zp.parse_netcdf(bytearray(b"CDF\x01"))
