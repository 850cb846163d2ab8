"""GROMACS topology: a force-field folder included, a water model with #ifdef
branches, two molecule types replicated by [ molecules ]."""
import os
import tempfile

import zerith_parser as zp


def run():
    with tempfile.TemporaryDirectory() as d:
        os.mkdir(os.path.join(d, "demo.ff"))
        files = {
            "demo.ff/forcefield.itp": '[ defaults ]\n1 1 no 1.0 1.0\n#include "water.itp"\n',
            "demo.ff/water.itp": "[ moleculetype ]\nSOL 2\n[ atoms ]\n#ifndef HEAVY_H\n1 OW\n2 HW1\n3 HW2\n#else\n"
                                 "1 OW\n2 HW1\n3 HW2\n#endif\n#ifndef FLEXIBLE\n[ settles ]\n1 1 0.1 0.1633\n#else\n"
                                 "[ bonds ]\n1 2\n1 3\n#endif\n",
            "methanol.itp": "[ moleculetype ]\nMEOH 3\n[ atoms ]\n1 CH3\n2 OA\n3 H\n[ bonds ]\n1 2 2\n2 3 2\n",
            "topol.top": '#include "demo.ff/forcefield.itp"\n#include "methanol.itp"\n'
                         "[ system ]\ndemo\n[ molecules ]\nMEOH 1\nSOL 2\n",
        }
        for name, text in files.items():
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        bonds = zp.parse_top_bonds_from_path(os.path.join(d, "topol.top"))
        print("== parse_top_bonds_from_path: methanol, then 2 waters (settles) from an included force field")
        print(f"   bonds {bonds.tolist()}")
        try:
            with open(os.path.join(d, "topol.top"), "a") as f:
                f.write('#include "missing.itp"\n')
            zp.parse_top_bonds_from_path(os.path.join(d, "topol.top"))
        except ValueError as e:
            print(f"   a missing include: ValueError: {os.path.basename(str(e).split(' (')[0])}")
