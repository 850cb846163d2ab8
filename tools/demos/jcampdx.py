"""JCAMP-DX: one infrared spectrum written twice, in plain numbers and in the
compressed difference form, and a compound file holding a peak table and a
spectrum."""
import zerith_parser as zp

HEADER = ("##TITLE= polystyrene film\n##JCAMP-DX= 4.24\n##DATA TYPE= INFRARED SPECTRUM\n##XUNITS= 1/CM\n"
          "##YUNITS= TRANSMITTANCE\n##FIRSTX= 3000\n##LASTX= 2991\n##NPOINTS= 10\n##YFACTOR= 0.001\n"
          "##XYDATA= (X++(Y..Y))\n")


def run():
    plain = zp.parse_jcampdx(HEADER + "3000 910 905 870 802 760\n2995 761 765 790 850 902\n##END=\n")
    # The same ordinates: SQZ first value, DIF differences, the check value
    # opening the second line and the closing check line.
    packed = zp.parse_jcampdx(HEADER + "3000I10nl5o8m2\n2996G60JMK5O0N2\n2991I02\n##END=\n")
    print(f"== parse_jcampdx: {plain.title!r}, {plain.data_type}, {plain.x_units} / {plain.y_units}")
    print(f"   {len(plain.x)} points, x {plain.x[0]:g} .. {plain.x[-1]:g}")
    print(f"   y (plain)      {plain.y.tolist()}")
    print(f"   y (compressed) {packed.y.tolist()}")
    compound = zp.parse_jcampdx(
        "##TITLE= link\n##JCAMP-DX= 5.01\n##BLOCKS= 2\n##END=\n"
        "##TITLE= peaks\n##JCAMP-DX= 5.01\n##PEAK TABLE= (XYW..XYW)\n1601, 0.2, 4; 1493, 0.4, 3\n##END=\n"
        + HEADER.replace("polystyrene film", "the spectrum") + "3000 910 905 870 802 760 761 765 790 850 902\n"
        "##END=\n")
    print(f"== parse_jcampdx (compound file): chose {compound.title!r}, {len(compound.x)} points")
    for w in compound.warnings:
        print("   warning:", w)
