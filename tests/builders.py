"""Binary fixtures built with struct packing: small files whose every byte the
test controls, for the cases peers cannot write (other byte orders, old header
styles, broken or truncated files)."""
import struct

import numpy as np

# ---------------------------------------------------------------- DCD


def fortran_record(payload, endian="<", marker=None, trailing=None):
    """One Fortran unformatted record: length, payload, length again."""
    n = len(payload) if marker is None else marker
    t = n if trailing is None else trailing
    return struct.pack(endian + "I", n) + payload + struct.pack(endian + "I", t)


def dcd_header(*, endian="<", nset=0, nsavc=1, delta=0.0, version=24, cell_flag=0, namnf=0, magic=b"CORD",
               xplor_delta=None):
    """The 84-byte header payload. version 0 makes an X-PLOR header whose DELTA
    is a double at offset 40 (pass it as xplor_delta)."""
    icntrl = [0] * 20
    icntrl[0] = nset
    icntrl[2] = nsavc
    icntrl[8] = namnf
    icntrl[10] = cell_flag
    icntrl[19] = version
    body = bytearray(magic + struct.pack(endian + "20i", *icntrl))
    if version == 0:
        struct.pack_into(endian + "d", body, 40, 0.0 if xplor_delta is None else xplor_delta)
    else:
        struct.pack_into(endian + "f", body, 40, delta)
    return bytes(body)


def dcd_cell_record(a, b, c, alpha, beta, gamma, endian="<"):
    """Payload of a unit-cell record: A, gamma, B, beta, alpha, C as doubles."""
    return struct.pack(endian + "6d", a, gamma, b, beta, alpha, c)


def dcd_bytes(frames, *, endian="<", cells=None, natom=None, title=b"REMARKS built by tests/builders.py",
              **header):
    """A complete DCD file. frames: (n_frames, n_atoms, 3) coordinates. cells:
    per frame a 6-tuple (a, b, c, alpha, beta, gamma) as stored, raw bytes
    for a record of another length, or None for no cell record. A cell list
    sets the header's unit-cell flag unless cell_flag is given."""
    frames = np.asarray(frames, dtype=np.float32)
    if cells is not None:
        header.setdefault("cell_flag", 1)
    n = frames.shape[1] if natom is None else natom
    ft = np.dtype(np.float32).newbyteorder(endian)
    out = [fortran_record(dcd_header(endian=endian, **header), endian)]
    title_payload = struct.pack(endian + "i", 1) + title.ljust(80)[:80]
    out.append(fortran_record(title_payload, endian))
    out.append(fortran_record(struct.pack(endian + "i", n), endian))
    for i, f in enumerate(frames):
        if cells is not None and cells[i] is not None:
            c = cells[i]
            payload = c if isinstance(c, bytes) else dcd_cell_record(*c, endian=endian)
            out.append(fortran_record(payload, endian))
        for axis in range(3):
            out.append(fortran_record(f[:, axis].astype(ft).tobytes(), endian))
    return b"".join(out)


# ---------------------------------------------------------------- classic NetCDF

NC_BYTE, NC_CHAR, NC_SHORT, NC_INT, NC_FLOAT, NC_DOUBLE = 1, 2, 3, 4, 5, 6
STREAMING = 0xFFFFFFFF


def _nc_name(s):
    b = s if isinstance(s, bytes) else s.encode()
    return struct.pack(">I", len(b)) + b + b"\0" * (-len(b) % 4)


def _nc_atts(atts):
    """atts: list of (name, nc_type, n_values, raw value bytes)."""
    if not atts:
        return struct.pack(">II", 0, 0)
    out = struct.pack(">II", 12, len(atts))
    for name, nc_type, count, raw in atts:
        out += _nc_name(name) + struct.pack(">II", nc_type, count) + raw + b"\0" * (-len(raw) % 4)
    return out


def text_att(name, value):
    raw = value.encode()
    return (name, NC_CHAR, len(raw), raw)


class NcVar:
    """A variable: name, dimension ids, type, data bytes (whole variable, or one
    bytes object per record for a record variable), optional attributes and
    an explicit vsize to override the one computed from the data."""

    def __init__(self, name, dims, nc_type, data, atts=(), vsize=None):
        self.name, self.dims, self.nc_type, self.data = name, list(dims), nc_type, data
        self.atts, self.vsize = list(atts), vsize


def netcdf_bytes(dims, variables, *, numrecs=None, version=1, gatts=(), tail=b""):
    """A classic NetCDF file. dims: list of (name, length), length 0 for the
    record dimension. numrecs defaults to the record count of the data; pass
    STREAMING for a file whose writer never filled it in. tail: bytes after
    the data."""
    rec_dim = next((i for i, (_, n) in enumerate(dims) if n == 0), None)
    is_rec = [bool(v.dims) and v.dims[0] == rec_dim for v in variables]
    n_rec = max([len(v.data) for v, r in zip(variables, is_rec) if r] + [0])
    vsizes = []
    for v, r in zip(variables, is_rec):
        size = len(v.data[0]) if r and v.data else (0 if r else len(v.data))
        vsizes.append(v.vsize if v.vsize is not None else size + (-size % 4))

    def header(begins):
        out = b"CDF" + bytes([version])
        out += struct.pack(">I", n_rec if numrecs is None else numrecs)
        out += struct.pack(">II", 10, len(dims)) if dims else struct.pack(">II", 0, 0)
        for name, length in dims:
            out += _nc_name(name) + struct.pack(">I", length)
        out += _nc_atts(list(gatts))
        out += struct.pack(">II", 11, len(variables)) if variables else struct.pack(">II", 0, 0)
        for v, vsize, begin in zip(variables, vsizes, begins):
            out += _nc_name(v.name) + struct.pack(">I", len(v.dims))
            out += b"".join(struct.pack(">I", d) for d in v.dims)
            out += _nc_atts(v.atts) + struct.pack(">II", v.nc_type, vsize)
            out += struct.pack(">Q" if version == 2 else ">I", begin)
        return out

    pos = len(header([0] * len(variables)))
    begins = [0] * len(variables)
    fixed = b""
    for i, (v, r) in enumerate(zip(variables, is_rec)):
        if not r:
            begins[i] = pos + len(fixed)
            fixed += v.data + b"\0" * (-len(v.data) % 4)
    rec_start = pos + len(fixed)
    slots = [i for i, r in enumerate(is_rec) if r]
    off = 0
    for i in slots:
        begins[i] = rec_start + off
        off += vsizes[i] + (-vsizes[i] % 4)
    records = b""
    for k in range(n_rec):
        for i in slots:
            rec = variables[i].data[k] if k < len(variables[i].data) else b""
            records += rec.ljust(vsizes[i] + (-vsizes[i] % 4), b"\0")
    return header(begins) + fixed + records + tail


def amber_netcdf(coords, *, time=None, cell_lengths=None, cell_angles=None, version=1, numrecs=None,
                 gatts=None, tail=b""):
    """An AMBER trajectory: coords (n_frames, n_atoms, 3); time, cell lengths and
    angles per frame when given."""
    coords = np.asarray(coords, dtype=np.float32)
    n_frames, n_atoms, _ = coords.shape
    dims = [("frame", 0), ("spatial", 3), ("atom", n_atoms), ("cell_spatial", 3), ("cell_angular", 3),
            ("label", 5)]
    variables = [
        NcVar("spatial", [1], NC_CHAR, b"xyz"),
        NcVar("cell_spatial", [3], NC_CHAR, b"abc"),
        NcVar("cell_angular", [3, 5], NC_CHAR, b"alpha" + b"beta " + b"gamma"),
    ]
    if time is not None:
        variables.append(NcVar("time", [0], NC_FLOAT, [struct.pack(">f", t) for t in time],
                               atts=[text_att("units", "picosecond")]))
    variables.append(NcVar("coordinates", [0, 2, 1], NC_FLOAT, [f.astype(">f4").tobytes() for f in coords],
                           atts=[text_att("units", "angstrom")]))
    if cell_lengths is not None:
        variables.append(NcVar("cell_lengths", [0, 3], NC_DOUBLE,
                               [np.asarray(c, ">f8").tobytes() for c in cell_lengths],
                               atts=[text_att("units", "angstrom")]))
    if cell_angles is not None:
        variables.append(NcVar("cell_angles", [0, 4], NC_DOUBLE,
                               [np.asarray(c, ">f8").tobytes() for c in cell_angles],
                               atts=[text_att("units", "degree")]))
    if gatts is None:
        gatts = [text_att("Conventions", "AMBER"), text_att("ConventionVersion", "1.0")]
    return netcdf_bytes(dims, variables, numrecs=numrecs, version=version, gatts=gatts, tail=tail)


def dcd_swap_byte_order(data, src="<"):
    """The same DCD file in the other byte order: every record marker and
    number swapped, text kept as it is."""
    dst = ">" if src == "<" else "<"
    records, pos = [], 0
    while pos < len(data):
        (n,) = struct.unpack_from(src + "I", data, pos)
        records.append(data[pos + 4:pos + 4 + n])
        pos += n + 8
    header, title, natom, frames = records[0], records[1], records[2], records[3:]
    icntrl = list(struct.unpack_from(src + "20i", header, 4))
    new_header = bytearray(header[:4] + struct.pack(dst + "20i", *icntrl))
    struct.pack_into(dst + "f", new_header, 40, struct.unpack_from(src + "f", header, 40)[0])
    if icntrl[19] == 0:
        struct.pack_into(dst + "d", new_header, 40, struct.unpack_from(src + "d", header, 40)[0])
    out = [fortran_record(bytes(new_header), dst)]
    (ntitle,) = struct.unpack_from(src + "i", title, 0)
    out.append(fortran_record(struct.pack(dst + "i", ntitle) + title[4:], dst))
    (n_atoms,) = struct.unpack(src + "i", natom)
    out.append(fortran_record(struct.pack(dst + "i", n_atoms), dst))
    has_cells = icntrl[19] != 0 and icntrl[10] != 0
    per_frame = 4 if has_cells else 3
    for i, rec in enumerate(frames):
        if has_cells and i % per_frame == 0:
            out.append(fortran_record(struct.pack(dst + "6d", *struct.unpack(src + "6d", rec)), dst))
        else:
            vals = np.frombuffer(rec, dtype=np.dtype(np.float32).newbyteorder(src))
            out.append(fortran_record(vals.astype(np.dtype(np.float32).newbyteorder(dst)).tobytes(), dst))
    return b"".join(out)
