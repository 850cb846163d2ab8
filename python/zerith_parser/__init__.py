"""Fast, faithful readers of molecular-modelling, crystallography, quantum-chemistry
and simulation files into NumPy arrays.

Read a file by its name::

    import zerith_parser as zp
    s = zp.read("1abc.pdb.gz")          # the reader is chosen from the name
    s.positions                         # (n_atoms, 3) float32, angstrom
    s.elements                          # (n_atoms,) uint8 atomic numbers, 0 = unknown
    s.bonds                             # (n_bonds, 2) uint32, 0-based atom indices

or hand a file's content to the reader of its format (``parse_pdb(text)``,
``parse_xtc(data)``, ...). ``formats()`` lists what is read and written; the
command line is ``python -m zerith_parser`` (or ``zerith-parser``).

Results: ``PyStructure`` (atoms, bonds, cell, extra frames, per-atom channels),
``PyTrajectoryData`` (frames of positions) and ``PySpectrum`` (a decoded
spectrum). A cell is a 3x3 matrix whose rows are the lattice vectors; an
all-zero ``box_matrix`` means no cell. ``n_frames`` of a structure counts the
frames beyond the first; ``frame_positions`` holds them, one row of
``3 * n_atoms`` floats each (``reshape(-1, n_atoms, 3)``).
"""
from . import zerith_parser as _ext

__version__ = "0.1.0"

# The module functions, in the order of the format table.
for _name, _value in vars(_ext).items():
    if not _name.startswith("__"):
        globals()[_name] = _value
del _name, _value

from ._read import Format, formats, read  # noqa: E402

# The extension stays reachable as zerith_parser.zerith_parser (sys.modules);
# the package's namespace is the functions above.
del zerith_parser  # noqa: F821  (bound by the import of the submodule)
