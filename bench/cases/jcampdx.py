"""A 256k-point NMR spectrum in compressed (DIF/DUP) JCAMP-DX, against
nmrglue's reader."""
import numpy as np

import zerith_parser as zp

from common import Case, write_temp

SQZ_POS, SQZ_NEG = "@ABCDEFGHI", "@abcdefghi"
DIF_POS, DIF_NEG = "%JKLMNOPQR", "%jklmnopqr"
DUP = "STUVWXYZs"


def pseudo(v, pos, neg):
    s = str(abs(v))
    return (pos if v >= 0 else neg)[int(s[0])] + s[1:]


def encode_line(values):
    """The first value in SQZ, then differences, runs of one difference as DUP."""
    out = [pseudo(values[0], SQZ_POS, SQZ_NEG)]
    diffs = np.diff(values).tolist()
    i = 0
    while i < len(diffs):
        j = i
        while j + 1 < len(diffs) and diffs[j + 1] == diffs[i]:
            j += 1
        out.append(pseudo(diffs[i], DIF_POS, DIF_NEG))
        if j > i:
            n = str(j - i + 1)
            out.append(DUP[int(n[0]) - 1] + n[1:])
        i = j + 1
    return "".join(out)


def make(n):
    def build():
        rng = np.random.default_rng(11)
        x = np.arange(n, dtype=float)
        y = rng.normal(0, 40, n)
        for centre, width, height in zip(rng.uniform(0, n, 60), rng.uniform(2, 40, 60), rng.uniform(1e4, 1e6, 60)):
            y += height / (1 + ((x - centre) / width) ** 2)
        y = np.round(y).astype(np.int64)
        y[1000:1400] = 7  # a flat run: repeated zero differences
        first, last = 12000.0, -2000.0
        dx = (last - first) / (n - 1)
        lines = ["##TITLE= benchmark spectrum", "##JCAMP-DX= 5.01", "##DATA TYPE= NMR SPECTRUM",
                 "##XUNITS= HZ", "##YUNITS= ARBITRARY UNITS", f"##FIRSTX= {first}", f"##LASTX= {last}",
                 f"##DELTAX= {dx!r}", "##XFACTOR= 1", "##YFACTOR= 0.001", f"##NPOINTS= {n}",
                 "##.OBSERVE FREQUENCY= 400.13", "##XYDATA= (X++(Y..Y))"]
        # Each line starts with the previous line's last ordinate (the check
        # value); the last line repeats it alone.
        start, per_line = 0, 12
        while start < n - 1:
            stop = min(start + per_line, n - 1)
            lines.append(f"{first + start * dx:.6f}" + encode_line(y[start:stop + 1]))
            start = stop
        lines.append(f"{first + (n - 1) * dx:.6f}" + pseudo(int(y[-1]), SQZ_POS, SQZ_NEG))
        lines.append("##END=")
        text = "\n".join(lines) + "\n"
        return text, write_temp(text, ".jdx"), y * 0.001
    return build


def ours(data):
    return zp.parse_jcampdx(data[0])


def peer(data):
    import warnings

    import nmrglue as ng
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return ng.jcampdx.read(data[1])


def check(s, p):
    _, y = p
    assert len(s.y) == len(y)
    np.testing.assert_allclose(s.y, y, rtol=1e-12)
    assert s.x[0] == 12000.0 and abs(s.x[-1] + 2000.0) < 1e-3


def cases(scale):
    n = max(int(262_144 * scale), 64)
    return [Case("parse_jcampdx", f"{n:,} points DIF/DUP", make(n), ours, peer, "nmrglue jcampdx.read", check,
                 input_bytes=lambda d: len(d[0]))]
