"""Chem3D XML / CDXML reader: atoms and nodes, coordinate attributes, elements
as numbers or symbols, bonds and their orders, inference only in 3-D, errors."""
import numpy as np
import pytest

import zerith_parser as zp
from invariants import check_structure

f32 = np.float32


def c3(body, root="model"):
    return f'<?xml version="1.0"?>\n<{root}><fragment>{body}</fragment></{root}>'


def test_chem3d_document():
    text = ('<?xml version="1.0" encoding="UTF-8"?>\n<c3:model xmlns:c3="urn:x"><c3:Fragment>'
            '<atom ID="a1" Symbol="C" CartCoords="0.5, -1.25,\t2"/>'
            '<Atom id="a2" symbol="cl" cartcoords="1 2 3 4"/>'
            '<node id="a3" element="8" c3:position="4 5"/>'
            '<c3:Bond BondAtom1="a1" BondAtom2="a2" BondOrder="2"/>'
            '<bond begin="a3" end="a1" order=" 3 "/>'
            '</c3:Fragment></c3:model>')
    s = zp.parse_c3xml(text)
    check_structure(s)
    np.testing.assert_array_equal(s.positions, np.array([[0.5, -1.25, 2], [1, 2, 3], [4, 5, 0]], f32))
    assert s.elements.tolist() == [6, 17, 8]
    assert s.bonds.tolist() == [[0, 1], [0, 2]] and s.bond_orders.tolist() == [2, 3]
    assert s.warnings == [] and not s.box_matrix.any()


def test_cdxml_drawing():
    text = ('<?xml version="1.0" encoding="UTF-8" ?>\n'
            '<!DOCTYPE CDXML SYSTEM "http://www.cambridgesoft.com/xml/cdxml.dtd" >\n'
            '<CDXML><page id="1"><fragment id="2">'
            '<n id="3" p="100.5 200.25" Element="8"/><n id="4" p="112.97 207.45"/>'
            '<n id="5" p="125.44 200.25" Element="7"><t p="1 2"><s font="3">NH</s></t></n>'
            '<b id="6" B="3" E="4" Order="2"/><b id="7" B="4" E="5"/>'
            '</fragment></page></CDXML>')
    s = zp.parse_c3xml(text)
    np.testing.assert_array_equal(s.positions, np.array([[100.5, 200.25, 0], [112.97, 207.45, 0],
                                                         [125.44, 200.25, 0]], f32))
    assert s.elements.tolist() == [8, 6, 7]  # a node without Element is carbon
    assert s.bonds.tolist() == [[0, 1], [1, 2]] and s.bond_orders.tolist() == [2, 1]


@pytest.mark.parametrize("attrs, z", [
    ('symbol="Cl"', 17), ('element="17"', 17), ('element=" 17 "', 17), ('element="0"', 0),
    ('element="119"', 0), ('element="-6"', 0), ('element="NA"', 11), ('element="Xx"', 0),
    ('element="8" symbol="C"', 8), ('symbol="N" element="S"', 16), ("", 6),
])
def test_element(attrs, z):
    s = zp.parse_c3xml(c3(f'<atom {attrs} cartCoords="0 0 0"/>'))
    assert s.elements.tolist() == [z]


@pytest.mark.parametrize("attrs, xyz", [
    ('position="1 2 3" cartCoords="4 5 6" p="7 8"', (1, 2, 3)),   # position first
    ('cartCoords="4,5,6" p="7 8"', (4, 5, 6)),
    ('cartCoords="4 x 5"', (4, 5, 0)),                            # two numbers: z = 0
    ('p="7 8 9"', (7, 8, 0)),                                      # a drawing point is 2-D
])
def test_coordinates(attrs, xyz):
    s = zp.parse_c3xml(c3(f"<atom {attrs}/>"))
    np.testing.assert_array_equal(s.positions, np.array([xyz], f32))


def test_atoms_without_usable_coordinates_are_dropped():
    body = ('<atom id="1" cartCoords="0 0 0"/><atom id="2" cartCoords="5" p="1 2"/>'  # cartCoords wins, too short
            '<atom id="3" p="1"/><atom id="4"/><atom/><n id="5" p="3 4"/>')
    s = zp.parse_c3xml(c3(body))
    assert s.n_atoms == 2 and s.warnings == ["4 atoms without coordinates were dropped"]


@pytest.mark.parametrize("order, expected", [
    ("1", 1), ("2", 2), ("3", 3), ("4", 4), ("+2", 2), ("1.5", 1), ("5", 1), ("0", 1), ("", 1), ("double", 1),
])
def test_bond_order(order, expected):
    s = zp.parse_c3xml(c3(f'<n id="a" p="0 0"/><n id="b" p="9 0"/><b B="a" E="b" Order="{order}"/>'))
    assert s.bond_orders.tolist() == [expected]


def test_bond_resolution():
    body = ('<atom id="a" cartCoords="0 0 0"/><atom id="b" cartCoords="5 0 0"/><atom id="b" cartCoords="9 0 0"/>'
            '<bond b="a" e="b" order="2"/><bond begin="b" end="a"/>'      # same pair once; b is the later atom
            '<bond b="a" e="a"/><bond b="a"/>'                           # passed over silently
            '<bond b="a" e="zz"/>')
    s = zp.parse_c3xml(c3(body))
    assert s.bonds.tolist() == [[0, 2]] and s.bond_orders.tolist() == [2]
    assert s.warnings == ["1 bonds referencing unknown atoms were dropped"]


def test_inference_only_for_three_dimensional_atoms():
    flat = c3('<n id="1" p="0 0"/><n id="2" p="1.2 0" Element="8"/>')
    assert zp.parse_c3xml(flat).bonds.tolist() == []
    solid = c3('<atom symbol="C" cartCoords="0 0 0"/><atom symbol="O" cartCoords="1.2 0 0"/>')
    s = zp.parse_c3xml(solid)
    assert s.bonds.tolist() == [[0, 1]] and s.bond_orders.tolist() == [1]


@pytest.mark.parametrize("root", ["CDXML", "c3xml", "ChemDraw", "x:FRAGMENT"])
def test_document_elements(root):
    assert zp.parse_c3xml(f'<{root}><atom cartCoords="0 0 0"/></{root}>').n_atoms == 1


@pytest.mark.parametrize("text, message", [
    ('<model><atom cartCoords="0 0 0"/></model>', "not a Chem3D XML file: no <CDXML> or <fragment> element found"),
    ("plain text", "not a Chem3D XML file: no <CDXML> or <fragment> element found"),
    ("<CDXML><n/><atom p='1'/></CDXML>", "c3xml: document contains no <n> nodes or <atom> elements with coordinates"),
    ("<CDXML><fragment><n p='1 2'/></CDXML>", "c3xml: malformed XML at byte 31: Start-end tags mismatch"),
    ("<CDXML><fragment><n p='1 2'/>", "c3xml: malformed XML at byte 29: "
                                      "unexpected end of document: an element is not closed"),
])
def test_errors(text, message):
    with pytest.raises(ValueError) as e:
        zp.parse_c3xml(text)
    assert str(e.value) == message
