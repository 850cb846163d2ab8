"""parse_pdb against gemmi (read_pdb_string, then positions and elements to NumPy)."""
import numpy as np

import zerith_parser as zp

from common import Case, chemfiles_peer, tiled_entry

_DIGITS_UPPER = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def hybrid36(n, width=5):
    """Serial in the hybrid-36 code large systems use past 99,999."""
    if n < 10 ** width:
        return f"{n:{width}d}"
    n -= 10 ** width
    n += 10 * 36 ** (width - 1)
    out = ""
    for _ in range(width):
        n, d = divmod(n, 36)
        out = _DIGITS_UPPER[d] + out
    return out


def water_box(n_atoms, rng):
    """Water-like liquid at about 1 g/cm3: O, H, H per molecule."""
    n_mol = n_atoms // 3
    box = (n_mol / 0.0334) ** (1 / 3)
    o = rng.uniform(0, box, size=(n_mol, 3))
    h1 = o + np.array([0.957, 0.0, 0.0])
    h2 = o + np.array([-0.240, 0.927, 0.0])
    pos = np.stack([o, h1, h2], axis=1).reshape(-1, 3)
    return pos, box


_NAMES = (" OW ", " HW1", " HW2")
_ELEMENTS = (" O", " H", " H")
_CHAINS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def atom_lines(pos):
    lines = []
    for i, (x, y, z) in enumerate(pos.tolist()):
        k = i % 3
        # A new chain every 9,999 residues keeps residue numbers unique.
        mol = i // 3
        chain = _CHAINS[mol // 9999 % len(_CHAINS)]
        res = mol % 9999 + 1
        lines.append(f"ATOM  {hybrid36(i + 1)} {_NAMES[k]} HOH {chain}{res:4d}    {x:8.3f}{y:8.3f}{z:8.3f}"
                     f"  1.00  0.00          {_ELEMENTS[k]}  \n")
    return lines


def make_single(n):
    def build():
        rng = np.random.default_rng(7)
        pos, box = water_box(n, rng)
        head = f"CRYST1{box:9.3f}{box:9.3f}{box:9.3f}{90:7.2f}{90:7.2f}{90:7.2f} P 1           1\n"
        return head + "".join(atom_lines(pos)) + "END\n"
    return build


def make_models(n_models, n):
    def build():
        rng = np.random.default_rng(11)
        pos, _ = water_box(n, rng)
        parts = []
        for m in range(n_models):
            moved = pos + rng.normal(0, 0.05, size=pos.shape)
            parts.append(f"MODEL     {m + 1:4d}\n")
            parts.extend(atom_lines(moved))
            parts.append("ENDMDL\n")
        return "".join(parts) + "END\n"
    return build


def ours(text):
    return zp.parse_pdb(text)


def peer(text):
    import gemmi
    st = gemmi.read_pdb_string(text)
    flat = gemmi.FlatStructure(st)
    return flat.pos.astype(np.float32), flat.elements.copy(), len(st)


def check(s, p):
    pos, elements, n_models = p
    assert s.n_frames + 1 == n_models, (s.n_frames, n_models)
    ours_pos = np.concatenate([s.positions.ravel(), s.frame_positions.ravel()]).reshape(-1, 3)
    np.testing.assert_allclose(ours_pos, pos, rtol=2 ** -23, atol=0)
    assert np.array_equal(s.elements, elements[:s.n_atoms])


def make_tiled(n):
    def build():
        # What gemmi writes for a large crystal: the wwPDB entry tiled on its lattice.
        return tiled_entry(n).make_pdb_string()
    return build


def cases(scale):
    n = int(1_000_000 * scale) // 3 * 3
    m = int(100_000 * scale) // 3 * 3
    kw = dict(peer=peer, peer_name="gemmi", check=check, input_bytes=len, second=chemfiles_peer("PDB"),
              second_name="chemfiles")
    return [
        Case("parse_pdb", f"{n:,} atoms, element columns", make_single(n), ours, **kw),
        Case("parse_pdb", f"10 models x {m:,} atoms", make_models(10, m), ours, **kw),
        Case("parse_pdb", f"4E43 tiled on its lattice, ~{n // 2:,} atoms", make_tiled(n // 2), ours, **kw),
    ]
