"""Odyssey data reader: flavour detection, the XML flavour (atoms, labels,
bonds, box, later structures) and the text flavour (charge line, atom lines,
labels, HESSIAN bond triples), bond orders and errors."""
import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

f32 = np.float32
K = np.uint32(0xB33BBD2E).view(np.float32)    # cos of a right angle in single precision
K2 = np.uint32(0xB33BBD2F).view(np.float32)


def xml(body, root="odyssey_simulation"):
    return f'<?xml version="1.0"?>\n<{root}><structure>{body}</structure></{root}>'


def test_xml_flavour_with_labels_bonds_and_box():
    body = ('<boundary box="10 12 14"/>'
            '<atom id="1" label="O1" element="O" xyz="0 0 0"/>'
            '<atom id="2" element="1" xyz="0.96,0,0"/>'
            '<atom id="3" label="H2" element=" h " xyz="-0.24 0.93 0 99"/>'
            '<bond a="1" b="2" order="Double"/><bond a="O1" b="H2"/>')
    s = zp.parse_odydata("\ufeff\ufeff \n\t" + xml(body))
    check_structure(s)
    np.testing.assert_array_equal(s.positions, np.array([[0, 0, 0], [0.96, 0, 0], [-0.24, 0.93, 0]], f32))
    assert s.elements.tolist() == [8, 1, 1]
    assert s.bonds.tolist() == [[0, 1], [0, 2]] and s.bond_orders.tolist() == [2, 1]
    c = f32(14)
    cz = np.sqrt(c * c - (K * c) ** 2 - (K2 * c) ** 2)
    expected = np.array([[10, 0, 0], [K * f32(12), 12, 0], [K * c, K2 * c, cz]], f32)
    np.testing.assert_array_equal(s.box_matrix, expected)
    np.testing.assert_array_equal(s.box_origin, [-5, -6, -7])
    assert s.warnings == []


def test_cube_box_spans_minus_five_to_five():
    s = zp.parse_odydata(xml('<boundary box="1 1 1"/><boundary box="10 10 10"/><boundary box="0 5 5"/>'
                             '<atom element="C" xyz="0 0 0"/>'))
    corners = s.box_origin + np.array([[0, 0, 0], s.box_matrix.sum(axis=0)])
    np.testing.assert_allclose(corners, [[-5, -5, -5], [5, 5, 5]], atol=1e-5)


@pytest.mark.parametrize("box", ['box="inf 10 10"', 'box="10 10"', 'box="10 -1 10"', ""])
def test_unusable_box_is_ignored(box):
    s = zp.parse_odydata(xml(f'<boundary {box}/><atom element="C" xyz="0 0 0"/>'))
    assert not s.box_matrix.any() and not s.box_origin.any()


def test_xml_atoms_dropped_unresolved_and_later_structures():
    text = ('<odyssey><structure><atom id="a" element="Xx" xyz="0 0 0"/><atom element="C" xyz="1 2"/>'
            '<atom id="b" xyz="1.5 0 0"/><atom element="0" xyz="3 0 0"/><atom element="N" xyz="4 0 0"/></structure>'
            '<structure><atom element="O" xyz="9 9 9"/><atom element="O" xyz="8 8 8"/>'
            '<bond a="a" b="b" order="2"/></structure>'
            '<structure/>'
            '<structure><atom element="S" xyz="7 7 7"/><boundary box="6 6 6"/></structure></odyssey>')
    s = zp.parse_odydata(text)
    assert s.elements.tolist() == [0, 0, 0, 7]
    assert s.bond_orders.tolist() == [1] * len(s.bonds)  # the later bond is not read: bonds inferred
    assert s.box_matrix[0, 0] == 6  # a box is read in every structure
    assert s.warnings == [
        "1 atoms without coordinates were dropped",
        "3 atoms without a resolvable element were kept as unknown (element 0)",
        "file contains 2 additional structures; only the first is shown",
    ]


def test_one_additional_structure():
    text = xml('<atom element="C" xyz="0 0 0"/></structure><structure><atom element="C" xyz="5 0 0"/>')
    assert zp.parse_odydata(text).warnings == ["file contains 1 additional structure; only the first is shown"]


def test_xml_references_ids_over_labels():
    body = ('<atom id="1" label="C1" element="C" xyz="0 0 0"/><atom id="C1" label="X" element="O" xyz="5 0 0"/>'
            '<atom id="3" element="N" xyz="10 0 0"/>'
            '<bond a="C1" b="3"/><bond a="X" b="1" order="t"/><bond a="3" b="3"/><bond a="1" b="nope"/><bond a="1"/>')
    s = zp.parse_odydata(xml(body))
    assert s.bonds.tolist() == [[1, 2], [0, 1]] and s.bond_orders.tolist() == [1, 3]
    assert s.warnings == ["1 bonds referencing unknown atoms were dropped"]


@pytest.mark.parametrize("order, expected", [
    ("single", 1), ("Double", 2), ("T", 3), ("aromatic", 4), ("amide", 4), (" d ", 2), ("1", 1), ("2", 2),
    ("3", 3), ("4", 4), ("5", 4), ("6", 1), ("0", 1), ("-2", 1), ("1.5", 1), ("", 1), ("x", 1),
])
def test_bond_order(order, expected):
    s = zp.parse_odydata(xml(f'<atom id="a" element="C" xyz="0 0 0"/><atom id="b" element="C" xyz="9 0 0"/>'
                             f'<bond a="a" b="b" order="{order}"/>'))
    assert s.bond_orders.tolist() == [expected]


TEXT = """\
Spartan-style title
0 1
6 0.0 0.0 0.0
0 5.0 5.0 5.0
8 0.0 0.0 1.2
ENDCART
"""


def test_text_flavour_infers_bonds():
    s = zp.parse_odydata(TEXT)
    np.testing.assert_array_equal(s.positions, np.array([[0, 0, 0], [0, 0, 1.2]], f32))
    assert s.elements.tolist() == [6, 8]  # the dummy atom (Z = 0) is passed over
    assert s.bonds.tolist() == [[0, 1]] and s.warnings == []


def test_text_flavour_labels_and_hessian_bonds():
    text = ("title line with four words\n 1 2 3\n-1 2\n"
            "6 0 0 0\n7 1.4 0 0\nnot an atom line\n8 2.8 0 0\n1 9 9 9 extra\n  ENDCART\n"
            'ATOMLABELS\n "C1" \n""\n"O""\n\nENDATOMLABELS\n'
            "HESSIAN\n0 0 0\n0\n1 2 2 3 2 5\n2 3 0\n1 4 1\n1 9 1\n2 2 1\n4 x 1\n1 3 1 7\nENDHESS\n3 4 1\n")
    s = zp.parse_odydata(text)
    assert s.elements.tolist() == [6, 7, 8, 1]
    assert s.bonds.tolist() == [[0, 1], [1, 2], [0, 3], [0, 2]]
    assert s.bond_orders.tolist() == [2, 4, 1, 1]
    assert s.warnings == ["1 bonds referencing unknown atoms were dropped"]
    assert not s.box_matrix.any()


def test_text_flavour_hessian_without_labels():
    text = "0 1\n6 0 0 0\n6 5 0 0\nENDCART\nHESSIAN\n1 2\n1 2 3\nENDHESS\n"
    s = zp.parse_odydata(text)
    assert s.bonds.tolist() == [[0, 1]] and s.bond_orders.tolist() == [3]


@pytest.mark.parametrize("text, message", [
    ("\ufeff  <foo><atom xyz='0 0 0'/></foo>", "not an Odyssey file: no <odyssey_simulation> or <structure> element found"),
    ("<odyssey><atom xyz='0 0'/></odyssey>", "odydata: document contains no <atom> elements with an xyz coordinate"),
    ("<odyssey><structure></odyssey>", "odydata: malformed XML at byte 22: Start-end tags mismatch"),
    ("<odyssey>", "odydata: malformed XML at byte 9: unexpected end of document: an element is not closed"),
    ("title\n6 0 0 0\n", "not an Odyssey file: no charge/multiplicity line before the coordinates"),
    ("0 -1\n6 0 0 0\n", "not an Odyssey file: no charge/multiplicity line before the coordinates"),
    ("", "not an Odyssey file: no charge/multiplicity line before the coordinates"),
    ("0 1\n0 0 0 0\n119 0 0 0\nENDCART\n6 0 0 0\n", "odydata: no atom lines found before ENDCART"),
])
def test_errors(text, message):
    with pytest.raises(ValueError) as e:
        zp.parse_odydata(text)
    assert str(e.value) == message
