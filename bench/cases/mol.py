"""parse_mol on a large V3000 molfile and on a many-record SD file, against RDKit."""
import numpy as np

import zerith_parser as zp

from common import Case, nbytes_of_arrays, chemfiles_peer

SYMBOLS = np.array(["C", "C", "C", "N", "O", "H", "H", "S"])


def _molecule(rng, n):
    pos = rng.uniform(-50, 50, size=(n, 3))
    sym = SYMBOLS[rng.integers(0, len(SYMBOLS), size=n)]
    # A chain with every fifth bond double and every seventh aromatic.
    order = np.where(np.arange(n - 1) % 5 == 0, 2, 1)
    order[np.arange(n - 1) % 7 == 0] = 4
    charge = np.where(rng.random(n) < 0.02, rng.choice([-1, 1], size=n), 0)
    return pos, sym, order, charge


def make_v3000(n):
    def build():
        rng = np.random.default_rng(1)
        pos, sym, order, charge = _molecule(rng, n)
        out = ["big", "  zerith          3D", "", "  0  0  0     0  0            999 V3000",
               "M  V30 BEGIN CTAB", f"M  V30 COUNTS {n} {n - 1} 0 0 0", "M  V30 BEGIN ATOM"]
        for i in range(n):
            extra = f" CHG={charge[i]}" if charge[i] else ""
            out.append(f"M  V30 {i + 1} {sym[i]} {pos[i, 0]:.4f} {pos[i, 1]:.4f} {pos[i, 2]:.4f} 0{extra}")
        out += ["M  V30 END ATOM", "M  V30 BEGIN BOND"]
        out += [f"M  V30 {i + 1} {order[i]} {i + 1} {i + 2}" for i in range(n - 1)]
        out += ["M  V30 END BOND", "M  V30 END CTAB", "M  END", ""]
        return "\n".join(out)
    return build


def make_sd(records, atoms=24):
    def build():
        rng = np.random.default_rng(2)
        out = []
        for r in range(records):
            pos, sym, order, charge = _molecule(rng, atoms)
            order[order == 4] = 1
            out += [f"mol{r}", "  zerith          3D", "", f"{atoms:3d}{atoms - 1:3d}  0  0  0  0  0  0  0  0999 V2000"]
            out += [f"{x:10.4f}{y:10.4f}{z:10.4f} {s:<3} 0  0  0  0  0  0  0  0  0  0  0  0"
                    for (x, y, z), s in zip(pos, sym)]
            out += [f"{i + 1:3d}{i + 2:3d}{order[i]:3d}  0" for i in range(atoms - 1)]
            chg = [(i + 1, c) for i, c in enumerate(charge) if c]
            if chg:
                out.append(f"M  CHG{len(chg):3d}" + "".join(f"{i:4d}{c:4d}" for i, c in chg))
            out += ["M  END", "> <ID>", f"{r}", "", "$$$$"]
        return "\n".join(out) + "\n"
    return build


def ours(text):
    return zp.parse_mol(text)


def peer(text):
    from rdkit import Chem, RDLogger
    RDLogger.DisableLog("rdApp.*")
    return Chem.MolFromMolBlock(text, sanitize=False, removeHs=False)


def check(s, m):
    assert s.n_atoms == m.GetNumAtoms()
    np.testing.assert_allclose(s.positions, m.GetConformer().GetPositions(), rtol=1e-6, atol=1e-6)
    assert s.elements.tolist() == [a.GetAtomicNum() for a in m.GetAtoms()]
    assert s.bonds.tolist() == [sorted((b.GetBeginAtomIdx(), b.GetEndAtomIdx())) for b in m.GetBonds()]
    charges = dict(s.scalar_channels).get("formal_charge", [np.zeros(s.n_atoms)])[0]
    assert charges.tolist() == [a.GetFormalCharge() for a in m.GetAtoms()]


def cases(scale):
    n = max(2, int(10_000 * scale))
    records = max(2, int(10_000 * scale))
    return [
        Case("parse_mol", f"V3000, {n:,} atoms", make_v3000(n), ours, peer, "RDKit MolFromMolBlock", check,
             output_bytes=nbytes_of_arrays, repeat=20, second=chemfiles_peer("SDF"), second_name="chemfiles"),
        Case("parse_mol", f"SD, {records:,} records (first read)", make_sd(records), ours, peer,
             "RDKit MolFromMolBlock", check, output_bytes=nbytes_of_arrays, repeat=20,
             second=chemfiles_peer("SDF", first=True), second_name="chemfiles"),
    ]
