"""Shared pieces of the benchmark: the Case record, timing and memory probes."""
import ctypes
import dataclasses
import gc
import os
import shutil
import tempfile
import time
from typing import Any, Callable, Optional


@dataclasses.dataclass
class Case:
    name: str                      # e.g. "parse_pdb"
    label: str                     # what the input is, e.g. "1,000,000 atoms"
    make_input: Callable[[], Any]  # deterministic (seeded) input builder
    ours: Callable[[Any], Any]     # our reader on the input
    peer: Optional[Callable[[Any], Any]] = None  # best installed peer, or None
    peer_name: str = ""
    check: Optional[Callable[[Any, Any], None]] = None  # raises if both did not read the same
    input_bytes: Optional[Callable[[Any], int]] = None  # size for MB/s (default: len(input))
    output_bytes: Optional[Callable[[Any], int]] = None  # bytes of our output arrays
    repeat: int = 5
    second: Optional[Callable[[Any], Any]] = None  # a second peer, reported beside the first
    second_name: str = ""


def best_time(fn, arg, repeat):
    best = float("inf")
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        fn(arg)
        best = min(best, time.perf_counter() - t0)
    return best


def _status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


MADV_POPULATE_READ = 22


def _map_loaded_files():
    """Maps every page of the read-only file mappings (code and constants of
    the loaded libraries) into this process's page tables.

    A forked child starts with those page-table entries missing, so the first
    run of any code in it adds the code pages to its resident size: about 1 MB
    for a reader call, though those pages sit in the shared page cache and cost
    no memory. Mapping them beforehand keeps them out of the measured growth."""
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    madvise = libc.madvise
    madvise.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    with open("/proc/self/maps") as f:
        for line in f:
            parts = line.split()
            if len(parts) < 6 or not parts[5].startswith("/") or "w" in parts[1] or "r" not in parts[1]:
                continue
            lo, hi = (int(x, 16) for x in parts[0].split("-"))
            madvise(lo, hi - lo, MADV_POPULATE_READ)  # best effort: older kernels refuse it


def peak_extra_bytes(fn, arg):
    """Peak resident memory added while fn(arg) runs, measured in a forked child.

    `arg` may be a callable with no parameters, called in the child to build the
    input there: the measurement then does not depend on what the parent did
    before (its heap, and the allocator's thresholds that big frees move)."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:  # child
        os.close(r)
        scratch = None
        try:
            if callable(arg):
                # Files the builder writes go to a folder of the child's own,
                # removed below (the child leaves without running exit handlers).
                scratch = tempfile.mkdtemp(prefix="zerith_bench_child_")
                tempfile.tempdir = scratch
                arg = arg()
            gc.collect()
            _map_loaded_files()
            # Hand freed heap memory back first, so that the reader's
            # allocations show up as growth instead of reusing resident pages.
            ctypes.CDLL("libc.so.6").malloc_trim(0)
            with open("/proc/self/clear_refs", "w") as f:
                f.write("5")  # reset the peak (VmHWM) to the current size
            base = _status_kib("VmRSS")
            result = fn(arg)
            peak = _status_kib("VmHWM")
            del result
            os.write(w, str((peak - base) * 1024).encode())
        finally:
            if scratch:
                shutil.rmtree(scratch, True)
            os._exit(0)
    os.close(w)
    data = os.read(r, 64)
    os.close(r)
    os.waitpid(pid, 0)
    return int(data) if data else -1


def nbytes_of_arrays(obj):
    """Bytes of a result's arrays, the per-atom channels' included."""
    total = 0
    for name in dir(obj):
        if name.startswith("_"):
            continue
        v = getattr(obj, name)
        if hasattr(v, "nbytes"):
            total += v.nbytes
        elif name == "scalar_channels":
            total += sum(frame.nbytes for _, frames in v for frame in frames)
    return total


def mda_timeseries(reader_class, path):
    """All frames of a trajectory file through an MDAnalysis reader, as one
    (frames, atoms, 3) array."""
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reader = reader_class(path)
        try:
            return reader.timeseries(order="fac")
        finally:
            reader.close()


def check_same_frames(t, ref):
    """Raises unless a PyTrajectoryData holds exactly the frames of ref."""
    import numpy as np
    pos = t.frame_positions_flat if t.heterogeneous else t.frame_positions
    if not np.array_equal(pos.reshape(ref.shape), ref):
        raise AssertionError("coordinates differ")


def write_temp(data, suffix):
    """Writes a generated input to a temporary file (for peers that read
    paths), removed at exit; returns the path."""
    import atexit
    import tempfile
    fd, path = tempfile.mkstemp(suffix=suffix, prefix="zerith_bench_")
    with os.fdopen(fd, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    atexit.register(os.remove, path)
    return path


def tiled_entry(n_target, name="PDB_full"):
    """A wwPDB entry from MDAnalysisTests (4E43 by default) filled out to its
    whole unit cell by the space group's operations and copied on the lattice
    until about n_target atoms: a protein crystal, with its solvent channels,
    as large files of real structures look. Returns a gemmi Structure of one
    model, a chain per copy."""
    import gemmi
    import numpy as np
    import MDAnalysisTests.datafiles as data

    st = gemmi.read_structure(getattr(data, name))
    cell = st.cell
    ops = gemmi.find_spacegroup_by_name(st.spacegroup_hm).operations()
    base = st[0]
    per_cell = sum(1 for _ in base.all()) * len(list(ops))
    side = max(1, round((n_target / per_cell) ** (1 / 3)))
    counts = [side, side, side]
    while np.prod(counts) * per_cell < 0.9 * n_target:
        counts[int(np.argmin(counts))] += 1
    out = gemmi.Structure()
    out.cell = gemmi.UnitCell(cell.a * counts[0], cell.b * counts[1], cell.c * counts[2],
                              cell.alpha, cell.beta, cell.gamma)
    out.spacegroup_hm = "P 1"
    model = gemmi.Model("1")
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    k = 0
    for ix in range(counts[0]):
        for iy in range(counts[1]):
            for iz in range(counts[2]):
                for op in ops:
                    frac = gemmi.Transform()
                    frac.mat.fromlist(np.array(op.rot, float) / op.DEN)
                    frac.vec.fromlist((np.array(op.tran, float) / op.DEN + [ix, iy, iz]).tolist())
                    whole = cell.orth.combine(frac).combine(cell.frac)
                    for ch in base:
                        copy = ch.clone()
                        copy.name = letters[k % len(letters)] + (letters[k // len(letters) % len(letters)]
                                                                  if k >= len(letters) else "")
                        for res in copy:
                            for atom in res:
                                atom.pos = gemmi.Position(whole.apply(atom.pos))
                        model.add_chain(copy)
                        k += 1
    out.add_model(model)
    out.setup_entities()
    return out


def positions_and_elements(st):
    """Positions (float32, N x 3) and atomic numbers (uint8) of a gemmi
    Structure's first model."""
    import gemmi
    import numpy as np
    flat = gemmi.FlatStructure(st)
    return flat.pos.astype(np.float32), flat.elements.astype(np.uint8)


def hollow_shell(n, density=0.1, thickness=25.0, seed=3):
    """Atoms filling a spherical shell (a capsid-like hollow: the bounding
    box is mostly empty), positions float32 N x 3 and elements uint8."""
    import numpy as np
    rng = np.random.default_rng(seed)
    # Shell volume 4 pi r^2 t = n / density gives the radius.
    r = (n / density / (4 * np.pi * thickness)) ** 0.5
    d = rng.normal(size=(n, 3))
    d /= np.linalg.norm(d, axis=1)[:, None]
    rad = r + rng.uniform(0, thickness, size=n)
    pos = (d * rad[:, None]).astype(np.float32)
    el = rng.choice(np.array([1, 1, 8, 6, 7], np.uint8), size=n)
    return pos, el


def chemfiles_peer(fmt, pick=lambda data: data, from_file=False, first=False):
    """chemfiles as a second peer: every frame's positions copied out (the
    first frame's only, with `first`). `pick` takes the text (read from
    memory) or, with from_file, the path out of a case's input; `fmt` names
    the format."""
    def read(data):
        import chemfiles
        chemfiles.set_warnings_callback(lambda message: None)
        src = pick(data)
        if from_file:
            traj = chemfiles.Trajectory(src, "r", fmt)
        else:
            # The library reads the caller's buffer in place: keep it alive.
            src = src.encode() if isinstance(src, str) else src
            traj = chemfiles.MemoryTrajectory(src, "r", fmt)
        try:
            out = []
            for _ in range(1 if first else traj.nsteps):
                # The positions are a view into the frame's memory: the frame
                # is held until they are copied out.
                frame = traj.read()
                out.append(frame.positions.copy())
            return out
        finally:
            traj.close()
    return read
