"""PSF: bonds of a water and a methanol, one residue with an insertion code."""
import zerith_parser as zp


def run():
    atoms = [("1", "TIP3", "OH2"), ("1", "TIP3", "H1"), ("1", "TIP3", "H2"),
             ("2A", "MEOH", "CB"), ("2A", "MEOH", "OG"), ("2A", "MEOH", "HG1")]
    lines = ["PSF EXT CMAP XPLOR", "", "         1 !NTITLE", "* demo", "", f"{len(atoms):10d} !NATOM"]
    for i, (resid, resname, name) in enumerate(atoms):
        lines.append(f"{i + 1:10d} SYS      {resid:<8s} {resname:<8s} {name:<8s} X        0.000000       1.0000"
                     "           0")
    lines += ["", "         5 !NBOND: bonds", "         1         2         1         3         4         5",
              "         5         6         2         1", "", "         0 !NTHETA: angles", ""]
    bonds = zp.parse_psf_bonds("\n".join(lines) + "\n")
    print("== parse_psf_bonds: water + methanol (residue 2A), 5 bonds listed, one of them twice")
    print(f"   bonds {bonds.tolist()} ({bonds.dtype})")
    print(f"   not a PSF: shape {zp.parse_psf_bonds('hello').shape}")
