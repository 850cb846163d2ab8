"""Broken input never crashes, never allocates from a claimed count, never
returns a record that breaks its invariants.

Every reader gets valid files cut short at every line (text) or every 7th byte
(binary): each cut must raise ValueError or give a sound record. Small inputs
that claim huge counts must fail promptly, in a child process whose address
space is capped so that an allocation sized from the claim shows up as an error.
"""
import os
import struct

import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_spectrum, check_structure, check_trajectory

import fixtures
from capped import assert_fails_promptly
from ext import testing
from fixtures import builders

# The readers, from the format table: every reader of one text or one bytes
# argument, with the core module that keys its fixtures.
READERS = [row for row in (testing.format_table() if testing else []) if row["args"] in ("text", "data")]
TEXT_READERS = {row["name"]: (row["module"], getattr(zp, row["name"])) for row in READERS if row["args"] == "text"}

MAX_LINES = 300  # long sample files are cut at every one of their first lines


def text_samples():
    try:
        from MDAnalysisTests import datafiles
    except ImportError:
        datafiles = None
    for fmt, reader in TEXT_READERS.values():
        for i, text in enumerate(fixtures.INLINE.get(fmt, [])):
            yield pytest.param(reader, text, id=f"{fmt}-inline{i}")
        for name in fixtures.SAMPLES.get(fmt, []) if datafiles else []:
            path = getattr(datafiles, name, None)
            if path and os.path.isfile(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.read().split("\n")[:MAX_LINES + 1]
                yield pytest.param(reader, "\n".join(lines), id=f"{fmt}-{name}")


@pytest.mark.parametrize("row", READERS, ids=[r["name"] for r in READERS])
def test_every_reader_has_fixtures(row):
    # A new reader brings small valid files, which these cuts and the fuzz
    # seeds then use.
    module = row["module"]
    assert fixtures.INLINE.get(module) or fixtures.binary_seeds(module) or module == "xtc"


def check_bonds(bonds):
    assert bonds.dtype == np.uint32 and bonds.ndim == 2 and bonds.shape[1] == 2
    assert (bonds[:, 0] <= bonds[:, 1]).all()


def check_result(result):
    if isinstance(result, np.ndarray):
        check_bonds(result)
    elif hasattr(result, "timestep_ps"):
        check_trajectory(result)
    elif hasattr(result, "y_units"):
        check_spectrum(result)
    else:
        check_structure(result)


@pytest.mark.parametrize("reader, text", list(text_samples()))
def test_text_cut_at_every_line(reader, text):
    lines = text.split("\n")
    for k in range(len(lines) + 1):
        for cut in ("\n".join(lines[:k]), "\n".join(lines[:k]) + "\n"):
            try:
                result = reader(cut)
            except ValueError:
                continue
            check_result(result)


def binary_samples():
    coords = np.random.default_rng(3).uniform(0, 20, (3, 12, 3)).astype(np.float32)
    cells = [(20, 21, 22, 90, 90, 90), (20, 21, 22, 90, 90, 90), (20, 21, 23, 80, 90, 100)]
    yield pytest.param(zp.parse_dcd, builders.dcd_bytes(coords, cells=cells), id="dcd-little")
    yield pytest.param(zp.parse_dcd, builders.dcd_bytes(coords, endian=">"), id="dcd-big")
    yield pytest.param(zp.parse_netcdf, builders.amber_netcdf(
        coords, time=[0, 1, 2], cell_lengths=[c[:3] for c in cells], cell_angles=[c[3:] for c in cells]),
        id="netcdf-cdf1")
    yield pytest.param(zp.parse_netcdf, builders.amber_netcdf(coords, version=2, numrecs=builders.STREAMING),
                       id="netcdf-cdf2-streaming")
    # Binary readers added later cut their own fixtures.
    for row in READERS:
        if row["args"] == "data" and row["module"] not in ("dcd", "netcdf", "xtc"):
            for i, blob in enumerate(fixtures.binary_seeds(row["module"])):
                yield pytest.param(getattr(zp, row["name"]), blob, id=f"{row['module']}-built{i}")


def xtc_sample(tmp_path):
    mda = pytest.importorskip("MDAnalysis")
    u = mda.Universe.empty(40, trajectory=True)
    path = str(tmp_path / "t.xtc")
    rng = np.random.default_rng(4)
    with mda.Writer(path, 40) as w:
        for _ in range(3):
            u.atoms.positions = rng.uniform(0, 30, (40, 3))
            u.dimensions = [30, 30, 30, 90, 90, 90]
            w.write(u.atoms)
    with open(path, "rb") as f:
        return f.read()


def cut_every_7th_byte(reader, data):
    for k in range(0, len(data) + 1, 7):
        try:
            result = reader(data[:k])
        except ValueError:
            continue
        check_result(result)


@pytest.mark.parametrize("reader, data", list(binary_samples()))
def test_binary_cut_every_7th_byte(reader, data):
    cut_every_7th_byte(reader, data)


def test_xtc_cut_every_7th_byte(tmp_path):
    cut_every_7th_byte(zp.parse_xtc, xtc_sample(tmp_path))


# ---------------------------------------------------------------- claimed counts

HUGE_CLAIMS = {
    "xyz": "2000000000\ncomment\nH 0 0 0\n",
    "gro": "title\n2000000000\n    1SOL     OW    1   0.126   1.624   1.679\n   1 1 1\n",
    "mol_v2000": "m\n  p\n\n999999  0  0  0  0  0  0  0  0  0999 V2000\nM  END\n",
    "mol_v3000": "m\n  p\n\n  0  0  0     0  0            999 V3000\nM  V30 BEGIN CTAB\n"
                 "M  V30 COUNTS 2000000000 2000000000 0 0 0\nM  V30 BEGIN ATOM\n",
    "mol2": "@<TRIPOS>MOLECULE\nm\n2000000000 2000000000 0 0 0\nSMALL\nNO_CHARGES\n\n@<TRIPOS>ATOM\n"
            "1 C1 0 0 0 C.3 1 X 0\n",
    "vasp": "x\n1\n1 0 0\n0 1 0\n0 0 1\nH\n2000000000\nDirect\n0 0 0\n",
    "xsf": "CRYSTAL\nPRIMCOORD\n2000000000 1\n6 0 0 0\n",
    # A repeat count of two billion after one ordinate.
    "jcampdx": "##TITLE= t\n##XYDATA= (X++(Y..Y))\n1 AU2000000000\n",
}


def claims():
    for name, text in HUGE_CLAIMS.items():
        fn = "parse_" + name.split("_")[0]
        yield pytest.param(f"zp.{fn}({text!r})", id=name)
    n = 2_000_000_000
    dcd_header = builders.fortran_record(builders.dcd_header(nset=n), "<")
    natom = builders.fortran_record(np.int32(n).tobytes(), "<")
    title = builders.fortran_record(np.int32(1).tobytes() + b"REMARKS".ljust(80), "<")
    yield pytest.param(f"zp.parse_dcd({(dcd_header + title + natom + b'x' * 64)!r})", id="dcd")
    yield pytest.param(f"zp.parse_dcd({b'x' * 20!r})", id="dcd-20-bytes")
    xtc = (1995).to_bytes(4, "big") + n.to_bytes(4, "big") + bytes(12)
    yield pytest.param(f"zp.parse_xtc({xtc!r})", id="xtc-20-bytes")
    psf = "PSF\n 2000000000 !NATOM\n 1 A 1 B C\n 9000000000000000000 !NBOND\n 1 1 1 1\n"
    yield pytest.param(f"zp.parse_psf_bonds({psf!r})", id="psf")
    nc = builders.amber_netcdf(np.zeros((1, 2, 3), np.float32), numrecs=n)
    yield pytest.param(f"zp.parse_netcdf({nc!r})", id="netcdf-numrecs")
    prmtop = f"%FLAG POINTERS\n%FORMAT(10I8)\n{n}\n%FLAG ATOM_NAME\n%FORMAT(20a4)\nC   \n"
    yield pytest.param(f"zp.parse_prmtop({prmtop!r})", id="prmtop-natom")
    yield pytest.param(f"zp.parse_amber({prmtop!r}, 't\\n{n}\\n1.0\\n')", id="amber-natom")
    ulm = b"- of Ulm" + bytes(16) + struct.pack("<3q", 1, 999_999_999, 48) + bytes(64)
    yield pytest.param(f"zp.parse_traj({ulm!r})", id="traj-nitems")
    data = "t\n\n2000000000 atoms\n\nAtoms # atomic\n\n4000000000 1 0 0 0\n"
    yield pytest.param(f"zp.parse_lammps_data({data!r})", id="lammps_data")
    dump = ("ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n4000000000000000000\nITEM: BOX BOUNDS pp pp pp\n"
            "0 1\n0 1\n0 1\nITEM: ATOMS id type x y z\n1 1 0 0 0\n")
    yield pytest.param(f"zp.parse_lammpstrj({dump!r})", id="lammpstrj")
    yield pytest.param(f"zp.parse_lammpstrj_structure({dump!r})", id="lammpstrj_structure")


@pytest.mark.parametrize("call", list(claims()))
def test_huge_claimed_counts_fail_promptly(call):
    assert_fails_promptly(call)
