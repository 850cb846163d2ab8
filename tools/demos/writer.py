"""Writing a structure back out as XYZ, extended XYZ, PDB and MOL text."""
import numpy as np

import zerith_parser as zp


def run():
    # Glycine zwitterion-like fragment with an iron ion in a 12 A cubic cell.
    pos = np.array([[0.000, 0.000, 0.000], [1.458, 0.000, 0.000], [2.009, 1.420, 0.000],
                    [1.383, 2.461, 0.000], [3.260, 1.480, 0.000], [6.000, 6.000, 6.000]], np.float32)
    el = np.array([7, 6, 6, 8, 8, 26], np.uint8)
    bonds = np.array([[0, 1], [1, 2], [2, 3], [2, 4]], np.uint32)
    orders = np.array([1, 1, 2, 1], np.uint8)
    cell = np.eye(3, dtype=np.float32) * 12
    labels = ["GLY1"] * 5 + ["FE2"]
    chains = b"AAAAAB"

    for fmt, kwargs in (("xyz", {}), ("extxyz", {"box_matrix": cell}),
                        ("pdb", {"box_matrix": cell, "atom_labels": labels, "chain_ids": chains}),
                        ("mol", {"bond_orders": orders})):
        text = zp.write_structure(fmt, pos, el, bonds, **kwargs)
        print(f"== write_structure({fmt!r}): {len(text.splitlines())} lines, {len(text)} characters")
        for line in text.splitlines():
            print("   |" + line)

    try:
        zp.write_structure("mol", np.zeros((1000, 3), np.float32), np.ones(1000, np.uint8), bonds)
    except ValueError as e:
        print(f"== 1000 atoms as MOL: ValueError: {e}")
