"""parse_xtc: XDR frames, the packed-coordinate decoder, timestep, cells and errors.

Fixtures are built here bit by bit: a small writer packs the integers the way the
format lays them out (mixed-radix triples, run flags, small deltas), so every
expected coordinate is the integer we chose times 1/precision times 10.
"""
import struct

import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_trajectory

MAGIC_INTS = [0] * 9 + [
    8, 10, 12, 16, 20, 25, 32, 40, 50, 64, 80, 101, 128, 161, 203, 256, 322, 406, 512, 645, 812,
    1024, 1290, 1625, 2048, 2580, 3250, 4096, 5060, 6501, 8192, 10321, 13003, 16384, 20642, 26007,
    32768, 41285, 52015, 65536, 82570, 104031, 131072, 165140, 208063, 262144, 330280, 416127,
    524287, 660561, 832255, 1048576, 1321122, 1664510, 2097152, 2642245, 3329021, 4194304, 5284491,
    6658042, 8388607, 10568983, 13316085, 16777216]
assert len(MAGIC_INTS) == 73

DIAG = (3.0, 0, 0, 0, 4.0, 0, 0, 0, 5.0)


# ---------------------------------------------------------------- fixture writer

class Bits:
    """Bits most significant first, as the compressed block stores them."""

    def __init__(self):
        self.bits = []

    def put(self, n, value):
        self.bits += [(value >> i) & 1 for i in reversed(range(n))]
        return self

    def packed(self, n, value):
        # Whole bytes first, least significant first; the remaining bits last.
        while n > 8:
            self.put(8, value & 0xFF)
            value >>= 8
            n -= 8
        return self.put(n, value)

    def triple(self, n, sizes, xyz):
        x, y, z = xyz
        return self.packed(n, (x * sizes[1] + y) * sizes[2] + z)

    def flag(self, run=None, step=0):
        """Clear flag: same run length as before; else a new run (0, 3, 6...) and a
        step of the small range (-1, 0, +1)."""
        if run is None:
            return self.put(1, 0)
        return self.put(1, 1).put(5, run + step + 1)

    def data(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def bitsize(sizes):
    return (sizes[0] * sizes[1] * sizes[2]).bit_length()


def block(precision, minint, maxint, smallidx, data, byte_count=None):
    n = len(data) if byte_count is None else byte_count
    head = struct.pack(">f3i3i2i", precision, *minint, *maxint, smallidx, n)
    return head + data + b"\0" * (-len(data) % 4)


def frame(natoms, coords=b"", *, time=0.0, box=DIAG, step=0, magic=1995, block_natoms=None):
    head = struct.pack(">iiif9fi", magic, natoms, step, time, *box,
                       natoms if block_natoms is None else block_natoms)
    if isinstance(coords, bytes):
        return head + coords
    return head + struct.pack(f">{len(coords)}f", *coords)


def all_big(ints, minint, maxint, precision=1000.0, smallidx=9):
    """A compressed block storing every atom as a full triple, no runs."""
    sizes = [b - a + 1 for a, b in zip(minint, maxint)]
    bits = Bits()
    for i, xyz in enumerate(ints):
        bits.triple(bitsize(sizes), sizes, [c - m for c, m in zip(xyz, minint)])
        bits.flag(0) if i == 0 else bits.flag()
    return block(precision, minint, maxint, smallidx, bits.data())


def angstrom(ints, precision=1000.0):
    inv = np.float32(1) / np.float32(precision)
    return (np.asarray(ints, np.float32) * inv * np.float32(10)).astype(np.float32)


def positions(t, f=0):
    flat = t.frame_positions_flat if t.heterogeneous else t.frame_positions.ravel()
    n3 = 3 * t.n_atoms
    return flat[f * n3:(f + 1) * n3].reshape(-1, 3)


def parse(data):
    t = zp.parse_xtc(data)
    check_trajectory(t)
    return t


def same_bits(a, b):
    a, b = np.asarray(a, np.float32), np.asarray(b, np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


TEN = [(100 * i, 2 * i + 7, -3 * i) for i in range(10)]
TEN_MIN, TEN_MAX = [0, 7, -27], [900, 25, 0]


# ---------------------------------------------------------------- frames

def test_uncompressed_small_frame_in_angstrom():
    xyz = [0.1, 0.2, 0.3, 1.5, -2.25, 3.0, 0.123, 0.456, 0.789]
    t = parse(frame(3, xyz))
    assert (t.n_atoms, t.n_frames, t.timestep_ps) == (3, 1, 1.0)
    assert same_bits(t.frame_positions.ravel(), np.float32(xyz) * np.float32(10))
    assert same_bits(t.box_matrix.ravel(), np.float32(DIAG) * np.float32(10))
    assert not t.heterogeneous


def test_compressed_frame_in_angstrom():
    t = parse(frame(10, all_big(TEN, TEN_MIN, TEN_MAX)))
    assert t.n_atoms == 10 and t.frame_positions.shape == (1, 30)
    assert same_bits(positions(t), angstrom(TEN))


@pytest.mark.parametrize("precision", [1000.0, 100.0, 3.0, -50.0])
def test_precision_scales_the_integers(precision):
    t = parse(frame(10, all_big(TEN, TEN_MIN, TEN_MAX, precision)))
    assert same_bits(positions(t), angstrom(TEN, precision))


@pytest.mark.parametrize("times, dt", [([0.0, 2.5], 2.5), ([1.0, 1.5, 9.0], 0.5), ([5.0, 3.0], -2.0), ([7.0], 1.0)])
def test_timestep_is_frame1_minus_frame0(times, dt):
    t = parse(b"".join(frame(3, [0.0] * 9, time=x) for x in times))
    assert t.n_frames == len(times) and t.timestep_ps == dt


@pytest.mark.parametrize("times", [[0.0, 2.5], [1.1, 1.2, 1e9], [5.0, -3.0], [7.0]])
def test_each_frame_has_its_header_time(times):
    t = parse(b"".join(frame(3, [0.0] * 9, time=x) for x in times))
    # Exactly the float32 each header stores.
    assert [f.time_ps for f in t] == [float(np.float32(x)) for x in times]


def test_frames_stack_and_step_is_ignored():
    data = frame(10, all_big(TEN, TEN_MIN, TEN_MAX), step=5)
    shifted = [(x + 1, y, z) for x, y, z in TEN]
    data += frame(10, all_big(shifted, [1, 7, -27], [901, 25, 0]), step=-9)
    t = parse(data)
    assert t.frame_positions.shape == (2, 30)
    assert same_bits(positions(t, 1), angstrom(shifted))


@pytest.mark.parametrize("extra", [b"", b"\0", b"\x07" * 15])
def test_up_to_15_trailing_bytes_are_ignored(extra):
    t = parse(frame(3, [1.0] * 9) + extra)
    assert t.n_frames == 1


def test_cell_change_in_frame_3_of_5():
    other = (3.0, 0, 0, 0, 4.5, 0, 0, 0, 5.0)
    boxes = [DIAG, DIAG, other, DIAG, other]
    t = parse(b"".join(frame(3, [0.0] * 9, box=b) for b in boxes))
    assert t.heterogeneous and t.varies_cell and not t.varies_atoms
    assert t.frame_cells.size == 45 and t.frame_positions.shape == (0, 0)
    expected = np.float32(boxes) * np.float32(10)
    assert same_bits(t.frame_cells, expected.ravel())
    assert same_bits(t.box_matrix.ravel(), expected[0])


def test_nan_in_cell_counts_as_a_change():
    nan_box = (float("nan"),) + DIAG[1:]
    t = parse(frame(3, [0.0] * 9, box=nan_box) * 2)
    assert t.varies_cell and t.frame_cells.size == 18


# ---------------------------------------------------------------- runs of small deltas

def run_block(smallidx, first, runs, minint=(0, 0, 0), maxint=(9999, 9999, 9999), precision=1000.0):
    """One full atom per group, each followed by its flag and small deltas:
    runs is a list of (full xyz, flag args or None, [delta triples])."""
    sizes = [b - a + 1 for a, b in zip(minint, maxint)]
    bits = Bits()
    for xyz, flag, deltas in runs:
        bits.triple(bitsize(sizes), sizes, [c - m for c, m in zip(xyz, minint)])
        bits.flag(*flag) if flag is not None else bits.flag()
        for d in deltas:
            n = smallidx
            bits.triple(n, [MAGIC_INTS[n]] * 3, d)
        smallidx += 0 if flag is None or len(flag) < 2 else flag[1]
    return block(precision, minint, maxint, first, bits.data())


def test_run_restores_water_order():
    # Stored: O as a full triple, then H1 and H2 as deltas from the atom before,
    # offset by half the small range (16 / 2 at index 12). The writer put H1
    # before O, so the decoder gives H1, O, H2.
    o = (5000, 6000, 7000)
    d1, d2 = (9, 7, 8), (3, 15, 0)
    h1 = tuple(a + b - 8 for a, b in zip(o, d1))
    h2 = tuple(a + b - 8 for a, b in zip(h1, d2))
    rest = [(100 * i, 100 * i, 100 * i) for i in range(7)]
    data = run_block(12, 12, [(o, (6,), [d1, d2])] + [(r, (0,), []) for r in rest])
    t = parse(frame(10, data))
    assert same_bits(positions(t), angstrom([h1, o, h2] + rest))


def test_clear_flag_repeats_the_previous_run_length():
    # Writers set the flag only when the run length changes: the second and
    # third waters (clear flags) still carry two small atoms each.
    mols, runs = [], []
    for k in range(3):
        o = (1000 * k + 50, 2000, 3000 + k)
        h1 = (o[0] + 1, o[1] - 2, o[2])
        h2 = (h1[0] + 3, h1[1], h1[2] - 1)
        mols += [h1, o, h2]
        deltas = [tuple(a - b + 8 for a, b in zip(h1, o)), tuple(a - b + 8 for a, b in zip(h2, h1))]
        runs.append((o, (6,) if k == 0 else None, deltas))
    runs.append(((9, 9, 9), (0,), []))
    t = parse(frame(10, run_block(12, 12, runs)))
    assert same_bits(positions(t), angstrom(mols + [(9, 9, 9)]))


def test_small_range_steps_up_and_down():
    # A step of +1 after the first group widens the deltas to index 13 (20, half
    # 10) for the next group; a step of -1 after it narrows back to 12.
    o1, o2, o3 = (1000, 1000, 1000), (2000, 2000, 2000), (3000, 3000, 3000)
    runs = [(o1, (3, +1), [(8, 8, 9)]),       # deltas at index 12, then step up
            (o2, (3, -1), [(19, 0, 10)]),     # deltas at index 13, then step down
            (o3, (3,), [(0, 15, 8)]),         # deltas at index 12 again
            ((5, 5, 5), (0,), [])]
    expected = [(1000, 1000, 1001), o1, (2009, 1990, 2000), o2, (2992, 3007, 3000), o3, (5, 5, 5)]
    tail = [(6, 6, 6), (7, 7, 7), (8, 8, 8)]
    t = parse(frame(10, run_block(12, 12, runs + [(a, None, []) for a in tail])))
    assert same_bits(positions(t), angstrom(expected + tail))


def test_run_past_the_last_atom_is_dropped():
    # Nine full atoms, then a tenth whose run adds two more: only ten are kept,
    # and the tenth is the first small atom (the swap puts it first).
    atoms = [(i, i, i) for i in range(9)]
    runs = [(a, (0,) if i == 0 else None, []) for i, a in enumerate(atoms)]
    runs.append(((100, 100, 100), (6,), [(8, 8, 9), (8, 8, 8)]))
    t = parse(frame(10, run_block(12, 12, runs)))
    assert same_bits(positions(t), angstrom(atoms + [(100, 100, 101)]))


def test_large_ranges_are_read_per_component():
    # A range above 2^24 switches to one bit field per component.
    minint, maxint = [-20_000_000, 0, 5], [20_000_000, 2, 5]
    pts = [(-20_000_000 + 3_999_999 * i, i % 3, 5) for i in range(10)]
    bits = Bits()
    widths = [(b - a + 1).bit_length() for a, b in zip(minint, maxint)]
    for i, p in enumerate(pts):
        for w, c, m in zip(widths, p, minint):
            bits.put(w, c - m)
        bits.flag(0) if i == 0 else bits.flag()
    t = parse(frame(10, block(1000.0, minint, maxint, 9, bits.data())))
    assert same_bits(positions(t), angstrom(pts))


def test_triples_wider_than_64_bits():
    # Three ranges of 2^23 need 69 bits; deltas at index 70 need 70 bits.
    minint, maxint = [-4_194_304] * 3, [4_194_303] * 3
    a = (4_194_303, -4_194_304, 12345)
    d = (4_000_000, 10, 5_000_000)
    half = MAGIC_INTS[70] // 2
    b = tuple(x + y - half for x, y in zip(a, d))
    runs = [(a, (3,), [d])] + [((i, -i, 7), (0,) if i == 0 else None, []) for i in range(8)]
    t = parse(frame(10, run_block(70, 70, runs, minint, maxint)))
    assert same_bits(positions(t), angstrom([b, a] + [(i, -i, 7) for i in range(8)]))


def test_smallidx_one_past_the_table_without_runs():
    # Writers start at index 73 when no two consecutive atoms are close (every
    # entry is below their distance); such a frame has no runs and reads
    # normally. Stepping there from 72 is allowed too, until a run needs it.
    t = parse(frame(10, all_big(TEN, TEN_MIN, TEN_MAX, smallidx=73)))
    assert same_bits(positions(t), angstrom(TEN))
    half = MAGIC_INTS[72] // 2
    runs = [((1, 1, 1), (3, +1), [(half, half + 1, half)])] + [((i, i, i), (0,) if i == 0 else None, [])
                                                               for i in range(8)]
    t = parse(frame(10, run_block(72, 72, runs)))
    assert same_bits(positions(t), angstrom([(1, 2, 1), (1, 1, 1)] + [(i, i, i) for i in range(8)]))


def test_bytes_past_the_block_read_as_zero():
    # The block stores only the first atom; the zero bits after it decode as
    # full triples at minint with clear flags.
    sizes = [11, 11, 11]
    bits = Bits().triple(bitsize(sizes), sizes, (10, 1, 2)).flag(0)
    data = bits.data()
    assert len(data) == 3  # 17 bits: just over the 20-bit minimum of ten atoms
    t = parse(frame(10, block(1000.0, [5, 6, 7], [15, 16, 17], 9, data)))
    assert same_bits(positions(t), angstrom([(15, 7, 9)] + [(5, 6, 7)] * 9))


# ---------------------------------------------------------------- failures

GOOD10 = all_big(TEN, TEN_MIN, TEN_MAX)


def compressed10(**kw):
    args = dict(precision=1000.0, minint=TEN_MIN, maxint=TEN_MAX, smallidx=9, data=Bits().data())
    args.update(kw)
    return frame(10, block(**args))


def step_beyond(first, step):
    runs = [((1, 1, 1), (3, step), [(4, 4, 4)])] + [((i, i, i), None, []) for i in range(9)]
    return frame(10, run_block(first, first, runs))


@pytest.mark.parametrize("data, message", [
    (b"", "no frames found in XTC file"),
    (b"\0" * 15, "no frames found in XTC file"),
    (frame(3, [0.0] * 9, magic=1996), "bad XTC magic: 1996 (expected 1995)"),
    (frame(3, [0.0] * 9) + b"\0" * 16, "bad XTC magic: 0 (expected 1995)"),
    (frame(0), "zero atoms in XTC frame"),
    (frame(-5), "negative atom count in XTC frame: -5"),
    (frame(10, GOOD10) + frame(11, b""), "inconsistent atom count: 11 vs 10"),
    (frame(3, [0.0] * 9, block_natoms=4), "coord block size 4 != natoms 3"),
    (frame(3, [0.0] * 9, block_natoms=-1), "coord block size 4294967295 != natoms 3"),
    (compressed10(precision=0.0), "zero precision in XTC"),
    (compressed10(precision=-0.0), "zero precision in XTC"),
    (compressed10(smallidx=8), "invalid smallidx 8 in xdr3dfcoord"),
    (compressed10(smallidx=74), "invalid smallidx 74 in xdr3dfcoord"),
    (compressed10(smallidx=-2147483648), "invalid smallidx -2147483648 in xdr3dfcoord"),
    (step_beyond(9, -1), "invalid sizesmall in xdr3dfcoord"),
    (frame(10, run_block(73, 73, [((1, 1, 1), (0, +1), [])] + [((i, i, i), None, []) for i in range(9)])),
     "invalid smallidx 74 in xdr3dfcoord"),
    (frame(10, run_block(73, 73, [((1, 1, 1), (3,), [])] + [((i, i, i), None, []) for i in range(8)])),
     "run of small deltas at smallidx 73 in xdr3dfcoord, which has no range"),
    (compressed10(minint=[0, 5, 0], maxint=[9, 4, 9]), "invalid coordinate range in xdr3dfcoord: 5 to 4"),
    (compressed10(minint=[-2**31, 0, 0], maxint=[2**31 - 1, 9, 9]),
     "invalid coordinate range in xdr3dfcoord: -2147483648 to 2147483647"),
    (compressed10(data=b"\x01\x02", byte_count=2),
     "compressed coordinate block of 2 bytes cannot hold 10 atoms"),
    (frame(2_000_000_000, block(1000.0, [0] * 3, [9] * 3, 9, b"\0" * 8)),
     "compressed coordinate block of 8 bytes cannot hold 2000000000 atoms"),
    (compressed10(byte_count=-1), "unexpected end of data reading opaque"),
    (compressed10(data=b"\0" * 8, byte_count=9), "unexpected end of data reading opaque"),
    (struct.pack(">5i", 1995, 2_000_000_000, 0, 0, 0), "unexpected end of data reading i32"),
    (frame(3, [0.0] * 8), "unexpected end of data reading i32"),
    (compressed10()[:-20], "unexpected end of data reading i32"),
])
def test_errors(data, message):
    with pytest.raises(ValueError) as e:
        zp.parse_xtc(data)
    assert str(e.value) == message


def test_frame_cut_short_after_good_frames_fails_whole_call():
    data = frame(10, GOOD10) * 3
    for cut in (1, 17, len(GOOD10) - 4):
        with pytest.raises(ValueError, match="^unexpected end of data reading (i32|opaque)$"):
            zp.parse_xtc(data[:-cut])


def test_any_truncation_or_corruption_fails_cleanly():
    # Every prefix and many single-byte corruptions either parse or raise
    # ValueError: nothing crashes, nothing reads outside the input.
    runs = [((500, 600, 700), (6,), [(9, 7, 8), (3, 15, 0)])] + [((i, i, i), None, []) for i in range(8)]
    data = frame(10, run_block(12, 12, runs)) * 2
    rng = np.random.default_rng(1)
    variants = [data[:n] for n in range(len(data))]
    for _ in range(300):
        b = bytearray(data)
        b[rng.integers(len(b))] = rng.integers(256)
        variants.append(bytes(b))
    for v in variants:
        try:
            check_trajectory(zp.parse_xtc(v))
        except ValueError:
            pass


def test_argument_must_be_bytes():
    with pytest.raises(TypeError):
        zp.parse_xtc(frame(3, [0.0] * 9).decode("latin-1"))
