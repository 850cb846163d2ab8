"""PDB: a two-model file with a cell, CONECT records and a model of another size."""
import zerith_parser as zp

from demos._show import show


def atom(serial, name, x, y, z, element):
    return (f"HETATM{serial:5d} {name:<4} ETH A   1    {x:8.3f}{y:8.3f}{z:8.3f}  1.00  0.00          "
            f"{element:>2}")


def run():
    ethanol = [("C1", -0.748, -0.015, 0.024, "C"), ("C2", 0.558, 0.420, -0.278, "C"),
               ("O", 0.716, 1.404, 0.137, "O"), ("H1", -1.293, 0.828, 0.443, "H"),
               ("H2", -1.263, -0.365, -0.870, "H"), ("H3", -0.695, -0.806, 0.775, "H"),
               ("H4", 1.150, -0.361, 0.208, "H"), ("H5", 0.648, 0.539, -1.359, "H"),
               ("HO", 1.629, 1.700, -0.056, "H")]
    lines = ["CRYST1   20.000   20.000   20.000  90.00  90.00 120.00 P 1           1", "MODEL        1"]
    lines += [atom(i + 1, *a) for i, a in enumerate(ethanol)]
    lines += ["ENDMDL", "MODEL        2"]
    # The second model lost its hydroxyl hydrogen: a model of another size.
    lines += [atom(i + 1, n, x + 0.1, y, z, e) for i, (n, x, y, z, e) in enumerate(ethanol[:-1])]
    lines += ["ENDMDL", "CONECT    1    2", "CONECT    2    3", "END"]
    s = zp.parse_pdb("\n".join(lines) + "\n")
    show("parse_pdb: ethanol, two models of 9 and 8 atoms, triclinic cell", s)
    print(f"   explicit CONECT bonds first: {s.bonds[:2].tolist()}, then {len(s.bonds) - 2} inferred")
    model2 = s.frame(1)
    print(f"   model 2: {len(model2.positions)} atoms, elements {model2.elements.tolist()}, "
          f"{len(model2.bonds)} bonds of its own")
