"""mmCIF: two models of a small peptide fragment, a cell and a disulfide link."""
import zerith_parser as zp

from demos._show import show

COLUMNS = ["group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id", "label_seq_id",
           "Cartn_x", "Cartn_y", "Cartn_z", "auth_seq_id", "auth_asym_id", "pdbx_PDB_model_num"]
ATOMS = [("N", "N", "CYS", 1, 0.000, 0.000, 0.000), ("C", "CA", "CYS", 1, 1.458, 0.000, 0.000),
         ("C", "CB", "CYS", 1, 1.988, -0.773, -1.199), ("S", "SG", "CYS", 1, 3.800, -0.800, -1.250),
         ("S", "SG", "CYS", 2, 5.850, -0.800, -1.250), ("C", "CB", "CYS", 2, 7.650, -0.800, -1.250)]


def build():
    lines = ["data_demo", "_entry.id DEMO", "_cell.length_a 30.0", "_cell.length_b 40.0", "_cell.length_c 50.0",
             "_cell.angle_alpha 90", "_cell.angle_beta 100.5", "_cell.angle_gamma 90", "#", "loop_"]
    lines += [f"_struct_conn.{c}" for c in ("id", "conn_type_id", "ptnr1_label_asym_id", "ptnr1_label_seq_id",
                                            "ptnr1_label_atom_id", "ptnr2_label_asym_id", "ptnr2_label_seq_id",
                                            "ptnr2_label_atom_id")]
    lines += ["disulf1 disulf A 1 SG A 2 SG", "hbond1 hydrog A 1 N A 2 SG", "#", "loop_"]
    lines += [f"_atom_site.{c}" for c in COLUMNS]
    serial = 0
    for model, shift in ((1, 0.0), (2, 0.25)):
        for el, name, comp, seq, x, y, z in ATOMS:
            serial += 1
            lines.append(f"ATOM {serial} {el} {name} {comp} A {seq} {x + shift:.3f} {y:.3f} {z:.3f} {seq} A {model}")
    return "\n".join(lines + ["#", ""])


def run():
    s = zp.parse_mmcif(build())
    show("parse_mmcif: two models, a disulfide from _struct_conn, a monoclinic cell", s)
    print(f"   bonds (the _struct_conn link first): {s.bonds.tolist()}")
    same = zp.parse_cif(build()) if hasattr(zp, "parse_cif") else None
    if same is not None:
        print(f"   parse_cif detects it as mmCIF: {same.n_atoms} atoms, {len(same)} frames")
