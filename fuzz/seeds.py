#!/usr/bin/env python3
"""Write the seed corpus of every fuzz target into DIR/<target>/.

Seeds are small valid inputs: the inline fixtures the tests use for each format
and, where installed, the sample files of MDAnalysisTests (first 64 KiB).
Usage: fuzz/seeds.py DIR TARGET...
"""
import pathlib
import sys

LIMIT = 64 * 1024

INLINE = {
    "xyz": [
        "3\nwater\nO 0 0 0\nH 0.96 0 0\nH -0.24 0.93 0\n",
        '2\nLattice="5 0 0 0 5 0 0 0 5" Properties=species:S:1:pos:R:3:q:R:1\nNa 0 0 0 1\nCl 2.8 0 0 -1\n'
        '1\nLattice="6 0 0 0 6 0 0 0 6" Properties=species:S:1:pos:R:3:q:R:1\nNa 0 0 0 1\n',
    ],
    "mol": [
        "water\n  test\n\n  3  2  0  0  0  0  0  0  0  0999 V2000\n"
        "    0.0000    0.0000    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0\n"
        "    0.9600    0.0000    0.0000 H   0  0  0  0  0  0  0  0  0  0  0  0\n"
        "   -0.2400    0.9300    0.0000 H   0  3  0  0  0  0  0  0  0  0  0  0\n"
        "  1  2  1  0\n  1  3  2  0\nM  CHG  1   1  -1\nM  ISO  1   2   2\nM  END\n$$$$\nsecond\n",
        "\n  test\n\n  0  0  0     0  0            999 V3000\nM  V30 BEGIN CTAB\nM  V30 COUNTS 2 1 0 0 0\n"
        "M  V30 BEGIN ATOM\nM  V30 1 C 0 0 0 0 CHG=1\nM  V30 2 [N,O] 1.4 0 -\nM  V30 0 0\nM  V30 END ATOM\n"
        "M  V30 BEGIN BOND\nM  V30 1 2 1 2\nM  V30 END BOND\nM  V30 END CTAB\nM  END\n",
    ],
    "pdb": [
        "CRYST1   10.000   10.000   10.000  90.00  90.00  90.00 P 1           1\n"
        "MODEL        1\n"
        "ATOM      1  N   ALA A   1       0.000   0.000   0.000  1.00  0.00           N\n"
        "ATOM      2  CA  ALA A   1       1.458   0.000   0.000  1.00  0.00           C\n"
        "HETATM    3 FE   HEM A   2       3.000   1.000   0.000  1.00  0.00          FE\n"
        "ENDMDL\nMODEL        2\n"
        "ATOM      1  N   ALA A   1       0.100   0.000   0.000  1.00  0.00           N\n"
        "ATOM      2  CA  ALA A   1       1.558   0.000   0.000  1.00  0.00           C\n"
        "ENDMDL\nCONECT    1    2    3\nEND\n",
    ],
    "gro": [
        "water\n    3\n    1SOL     OW    1   0.126   1.624   1.679\n    1SOL    HW1    2   0.190   1.661   1.747\n"
        "    1SOL    HW2    3   0.177   1.568   1.613\n   1.86206   1.86206   1.86206\n"
        "water t=1\n    3\n    1SOL     OW    1   0.126   1.624   1.679\n    1SOL    HW1    2   0.190   1.661   1.747\n"
        "    1SOL    HW2    3   0.177   1.568   1.613\n   1.9 1.9 1.9 0 0 0.1 0 0.1 0.1\n",
    ],
    "cif": [
        "data_nacl\n_cell_length_a 5.64\n_cell_length_b 5.64\n_cell_length_c 5.64\n_cell_angle_alpha 90\n"
        "_cell_angle_beta 90\n_cell_angle_gamma 90\nloop_\n_symmetry_equiv_pos_as_xyz\n'x, y, z'\n-x,-y,-z\n"
        "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n"
        "_atom_site_fract_z\nNa1 Na 0 0 0\nCl1 Cl 0.5 0.5 0.5\n'O 2' O 0.25 0.25 0.25\n;\ntext\n;\n",
    ],
    "mmcif": [
        "data_t\n_cell.length_a 30\n_cell.length_b 30\n_cell.length_c 30\n_cell.angle_alpha 90\n"
        "_cell.angle_beta 90\n_cell.angle_gamma 90\nloop_\n_atom_site.group_PDB\n_atom_site.id\n"
        "_atom_site.type_symbol\n_atom_site.label_atom_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n"
        "_atom_site.label_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
        "_atom_site.pdbx_PDB_model_num\nATOM 1 N N ALA A 1 0 0 0 1\nATOM 2 C CA ALA A 1 1.45 0 0 1\n"
        "HETATM 3 FE FE HEM B . 3 1 0 1\nATOM 1 N N ALA A 1 0 0 0.1 2\nATOM 2 C CA ALA A 1 1.45 0 0.1 2\n"
        "HETATM 3 FE FE HEM B . 3 1 0.1 2\nloop_\n_struct_conn.id\n_struct_conn.conn_type_id\n"
        "_struct_conn.ptnr1_label_asym_id\n_struct_conn.ptnr1_label_comp_id\n_struct_conn.ptnr1_label_seq_id\n"
        "_struct_conn.ptnr1_label_atom_id\n_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_comp_id\n"
        "_struct_conn.ptnr2_label_seq_id\n_struct_conn.ptnr2_label_atom_id\n"
        "metalc1 metalc A ALA 1 N B HEM . FE\n",
    ],
    "mol2": [
        "@<TRIPOS>MOLECULE\nwater\n3 2 0 0 0\nSMALL\nNO_CHARGES\n\n@<TRIPOS>ATOM\n"
        "1 O1 0.0 0.0 0.0 O.3 1 HOH 0.0\n2 H1 0.96 0.0 0.0 H 1 HOH 0.0\n3 H2 -0.24 0.93 0.0 H 1 HOH 0.0\n"
        "@<TRIPOS>BOND\n1 1 2 1\n2 1 3 ar\n@<TRIPOS>CRYSIN\n10 10 10 90 90 90 1 1\n"
        "@<TRIPOS>MOLECULE\nsecond\n",
    ],
}

# MDAnalysisTests sample files per target (names in MDAnalysisTests.datafiles).
SAMPLES = {
    "pdb": ["PDB", "PDB_small", "PDB_multiframe", "PDB_conect", "PDB_full"],
    "gro": ["GRO", "GRO_velocity", "two_water_gro"],
    "xyz": ["XYZ", "XYZ_mini", "XYZ_five"],
    "mol2": ["mol2_molecule", "mol2_molecules"],
    "xtc": ["XTC", "TRR_multi_frame"],
    "dcd": ["DCD", "DCD2", "DCD_NAMD_TRICLINIC"],
    "netcdf": ["NCDF", "TRJ_ncdf"],
    "mmcif": ["MMCIF"],
    "cif": ["MMCIF"],
}


def binary_seeds(builders, target):
    """Small binary files built with the tests' fixture builders."""
    if builders is None:
        return []
    import numpy as np
    coords = np.arange(2 * 4 * 3, dtype=np.float32).reshape(2, 4, 3) / 7
    if target == "dcd":
        cells = [(10, 11, 12, 90, 90, 90), (10, 11, 12.5, 90, 90, 90)]
        return [builders.dcd_bytes(coords, cells=cells, delta=2.0, nsavc=10),
                builders.dcd_bytes(coords, endian=">"),
                builders.dcd_bytes(coords, cells=[(10, 0, 11, 0, 0, 12)] * 2)]
    if target == "netcdf":
        return [builders.amber_netcdf(coords, time=[0, 2], cell_lengths=[(10, 10, 10), (11, 10, 10)],
                                      cell_angles=[(90, 90, 90)] * 2),
                builders.amber_netcdf(coords, version=2, numrecs=builders.STREAMING)]
    return []


def main():
    out = pathlib.Path(sys.argv[1])
    try:
        from MDAnalysisTests import datafiles
    except Exception:  # peers not installed: inline seeds only
        datafiles = None
    builders = None
    try:
        sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
        import builders  # binary fixtures of the tests
    except Exception:
        pass
    for target in sys.argv[2:]:
        d = out / target
        d.mkdir(parents=True, exist_ok=True)
        for i, text in enumerate(INLINE.get(target, [])):
            (d / f"inline{i}").write_bytes(text.encode())
        for name in SAMPLES.get(target, []):
            path = getattr(datafiles, name, None) if datafiles else None
            if path and pathlib.Path(path).is_file():
                with open(path, "rb") as f:
                    (d / f"sample_{name}").write_bytes(f.read(LIMIT))
        for i, blob in enumerate(binary_seeds(builders, target)):
            (d / f"built{i}").write_bytes(blob)
        if not any(d.iterdir()):
            (d / "empty").write_bytes(b"")


if __name__ == "__main__":
    main()
