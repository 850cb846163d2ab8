"""parse_mmcif against gemmi (cif.read_string + make_structure_from_block) on a
generated PDBx/mmCIF file with the wwPDB `_atom_site` column set."""
import numpy as np

import zerith_parser as zp

from common import Case, chemfiles_peer, tiled_entry

COLUMNS = ("group_PDB id type_symbol label_atom_id label_alt_id label_comp_id label_asym_id label_entity_id "
           "label_seq_id pdbx_PDB_ins_code Cartn_x Cartn_y Cartn_z occupancy B_iso_or_equiv pdbx_formal_charge "
           "auth_seq_id auth_comp_id auth_asym_id auth_atom_id pdbx_PDB_model_num").split()
# One alanine-like residue: atom name, element, offset from the residue origin.
RESIDUE = [("N", "N", (0.0, 0.0, 0.0)), ("CA", "C", (1.458, 0.0, 0.0)), ("C", "C", (2.009, 1.420, 0.0)),
           ("O", "O", (1.251, 2.390, 0.0)), ("CB", "C", (1.988, -0.773, -1.199))]
CHAIN_RESIDUES = 400
CONN_COLUMNS = ("id conn_type_id ptnr1_label_asym_id ptnr1_label_comp_id ptnr1_label_seq_id ptnr1_label_atom_id "
                "ptnr1_auth_asym_id ptnr1_auth_seq_id ptnr2_label_asym_id ptnr2_label_comp_id ptnr2_label_seq_id "
                "ptnr2_label_atom_id ptnr2_auth_asym_id ptnr2_auth_seq_id").split()


def chain_id(k):
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    return letters[k % 26] + (letters[k // 26 % 26] if k >= 26 else "")


def make(n_atoms):
    def build():
        rng = np.random.default_rng(11)
        n_res = max(1, n_atoms // len(RESIDUE))
        side = int(np.ceil(n_res ** (1 / 3)))
        # Residues on a 4.6 A grid (about protein density), slightly jittered.
        idx = np.arange(n_res)
        origin = np.stack([idx % side, idx // side % side, idx // (side * side)], axis=1) * 4.6
        origin = origin + rng.uniform(-0.2, 0.2, size=origin.shape)
        box = side * 4.6
        out = ["data_BENCH", "#", "_entry.id BENCH", "#",
               f"_cell.length_a {box:.3f}", f"_cell.length_b {box:.3f}", f"_cell.length_c {box:.3f}",
               "_cell.angle_alpha 90.00", "_cell.angle_beta 90.00", "_cell.angle_gamma 90.00", "#",
               "_symmetry.space_group_name_H-M 'P 1'", "#", "loop_"]
        out += ["_struct_conn." + c for c in CONN_COLUMNS]
        for k in range(0, min(n_res - 1, 2000), 2):  # links between CB atoms of residue pairs
            a, b = k, k + 1
            ca, cb = chain_id(a // CHAIN_RESIDUES), chain_id(b // CHAIN_RESIDUES)
            sa, sb = a % CHAIN_RESIDUES + 1, b % CHAIN_RESIDUES + 1
            out.append(f"covale{k // 2 + 1} covale {ca} ALA {sa} CB {ca} {sa} {cb} ALA {sb} CB {cb} {sb}")
        out += ["#", "loop_"] + ["_atom_site." + c for c in COLUMNS]
        serial = 0
        for r in range(n_res):
            chain = chain_id(r // CHAIN_RESIDUES)
            seq = r % CHAIN_RESIDUES + 1
            ox, oy, oz = origin[r]
            for name, el, (dx, dy, dz) in RESIDUE:
                serial += 1
                out.append(f"ATOM   {serial:<7} {el} {name:<3} . ALA {chain:<2} 1 {seq:<4} ? "
                           f"{ox + dx:8.3f} {oy + dy:8.3f} {oz + dz:8.3f} 1.00 {20 + serial % 17:6.2f} ? "
                           f"{seq:<4} ALA {chain:<2} {name:<3} 1")
        out += ["#", ""]
        return "\n".join(out)
    return build


def ours(text):
    return zp.parse_mmcif(text)


def peer(text):
    import gemmi
    return gemmi.make_structure_from_block(gemmi.cif.read_string(text).sole_block())


def check(s, st):
    atoms = [cra.atom for cra in st[0].all()]
    if s.n_atoms != len(atoms) or s.n_frames + 1 != len(st):
        raise AssertionError(f"atom counts differ: {s.n_atoms} vs {len(atoms)}")
    pos = np.array([a.pos.tolist() for a in atoms]).astype(np.float32)
    if not np.array_equal(s.positions, pos):
        raise AssertionError("positions differ")
    if s.elements.tolist() != [a.element.atomic_number for a in atoms]:
        raise AssertionError("elements differ")
    if s.warnings:
        raise AssertionError(f"unexpected warnings {s.warnings}")


def make_tiled(n):
    def build():
        # What gemmi writes for a large crystal: the wwPDB entry tiled on its lattice.
        return tiled_entry(n).make_mmcif_document().as_string()
    return build


def cases(scale):
    n = max(1000, int(1_000_000 * scale))
    kw = dict(peer=peer, peer_name="gemmi read_string+make_structure", check=check,
              input_bytes=lambda t: len(t.encode()),
              output_bytes=lambda s: s.positions.nbytes + s.elements.nbytes + s.bonds.nbytes, repeat=3,
              second=chemfiles_peer("mmCIF"), second_name="chemfiles")
    return [Case("parse_mmcif", f"{n:,} atom sites (wwPDB columns)", make(n), ours, **kw),
            Case("parse_mmcif", f"4E43 tiled on its lattice, ~{n // 2:,} atoms (gemmi)", make_tiled(n // 2),
                 ours, **kw)]
