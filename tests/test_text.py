"""Number grammars, white space, byte columns and message text."""
import math

import numpy as np
import pytest

from ext import needs_testing, testing as _t

pytestmark = needs_testing


@pytest.mark.parametrize("text, value", [
    ("1", 1.0), ("-2.5", -2.5), ("+3", 3.0), (".5", 0.5), ("5.", 5.0), ("1e3", 1000.0), ("1E-2", float(np.float32(0.01))),
    ("-0", -0.0), ("1e39", math.inf), ("-1e39", -math.inf), ("1e-50", 0.0), ("inf", math.inf),
    ("Infinity", math.inf), ("-INF", -math.inf), ("0.1", float(np.float32(0.1))),
    ("16777217", 16777216.0),                    # rounded once, directly to float
    ("1.00000005960464477539062500001", float(np.float32(1.0000001))),
])
def test_parse_f32_accepts(text, value):
    got = _t.parse_f32(text)
    assert got == value and math.copysign(1, got) == math.copysign(1, value)


@pytest.mark.parametrize("text", ["", " 1", "1 ", ".", "e5", "1e", "1e+", "+-1", "--1", "1_0", "0x10",
                                  "nan(1)", "in", "1.2.3", "1,5", "+", "-"])
def test_parse_f32_rejects(text):
    assert _t.parse_f32(text) is None


def _nearest_f32(text):
    """The float32 nearest to the exact decimal, ties to even, by exact arithmetic."""
    from fractions import Fraction
    exact = Fraction(text)
    c = np.float32(float(exact))  # within one step of the answer
    best = None
    for v in (np.nextafter(c, np.float32(-np.inf)), c, np.nextafter(c, np.float32(np.inf))):
        key = (abs(Fraction(float(v)) - exact), int(v.view(np.uint32)) & 1)
        if best is None or key < best[0]:
            best = (key, float(v))
    return best[1]


def test_parse_f32_fixed_point_is_correctly_rounded():
    # Plain fixed-point numbers take a short path; it must round exactly as the
    # general one: every mantissa length and decimal count coordinate files use
    # (extended XYZ writers print eight decimals), with the values at and next
    # to halfway between two floats, where rounding through double could err.
    rng = np.random.default_rng(3)
    cases = ["16777216", "16777217", "1677721.7", "0.0000000001", "8388608.5", "0.000", "0.1", "3.4028235",
             "16777217.00000001", "16777216.99999999", "0.00000000000000000000001", "9007199254740993",
             "0.06986992433667183", "22.92427349090576", "123.456789012345678"]  # double rounding would err on the first two
    # Decimals within a few units of the 17th digit around exact halfway
    # points between two floats, where a double-then-float rounding could err.
    from decimal import Decimal
    for v in rng.uniform(0, 100, size=60).astype(np.float32).tolist():
        up = np.nextafter(np.float32(v), np.float32(np.inf))
        mid = (Decimal(float(v)) + Decimal(float(up))) / 2
        for delta in (Decimal(0), Decimal("1e-15"), Decimal("-1e-15")):
            text = f"{mid + delta:.15f}"
            cases += [text, text[:18]]
    for digits in range(1, 18):
        for decimals in range(0, min(digits, 16) + 1):
            for m in rng.integers(0, 10 ** digits, size=40 if digits <= 8 else 6).tolist():
                t = str(m).rjust(digits, "0")
                cases.append(t[:digits - decimals] + ("." + t[digits - decimals:] if decimals else ""))
    for text in cases:
        for sign in ("", "-"):
            got = _t.parse_f32(sign + text)
            want = -_nearest_f32(text) if sign else _nearest_f32(text)
            assert got == want and math.copysign(1, got) == math.copysign(1, want), sign + text
            assert got == _t.from_chars_f32(sign + text), sign + text
            assert _t.parse_f64(sign + text) == float(sign + text)


def test_parse_f32_nan_words():
    assert math.isnan(_t.parse_f32("NaN")) and math.isnan(_t.parse_f32("-nan"))


def test_subnormal_is_kept():
    assert _t.parse_f32("1e-40") == float(np.float32(1e-40))


@pytest.mark.parametrize("text, value", [("0", 0), ("+7", 7), ("4294967295", 4294967295), ("4294967296", None),
                                         ("-1", None), ("", None), ("+", None), ("1.0", None), (" 1", None)])
def test_parse_u32(text, value):
    assert _t.parse_u32(text) == value


@pytest.mark.parametrize("text, value", [("-5", -5), ("+5", 5), ("2147483647", 2147483647),
                                         ("2147483648", None), ("-2147483648", -2147483648), ("-", None),
                                         ("+-1", None), ("1a", None)])
def test_parse_i32(text, value):
    assert _t.parse_i32(text) == value


@pytest.mark.parametrize("value, text", [(3.0, "3"), (0.1, "0.1"), (1e30, "1000000000000000000000000000000"),
                                         (1e-7, "0.0000001"), (-2.5, "-2.5"), (math.nan, "NaN"),
                                         (math.inf, "inf"), (-math.inf, "-inf")])
def test_float_text(value, text):
    assert _t.float_text(value) == text


def test_message_helpers():
    assert _t.format_count(1) == "1 additional structure"
    assert _t.format_count(0) == "0 additional structures"
    assert _t.format_count(2) == "2 additional structures"
    assert _t.format_float(1.5) == "value 1.5"


@pytest.mark.parametrize("text, lines", [
    ("", []), ("a", ["a"]), ("a\n", ["a"]), ("a\r\nb\r\n", ["a", "b"]), ("a\n\nb", ["a", "", "b"]),
    ("\n", [""]), ("a\r\r\n", ["a\r"]), ("a\rb", ["a\rb"]),
])
def test_split_lines(text, lines):
    assert _t.split_lines(text) == lines
    # The counters agree with the splitter, and the bounded one stops at k.
    assert _t.count_lines(text) == len(lines)
    assert all(_t.has_lines(text, k) == (k <= len(lines)) for k in range(len(lines) + 3))
    assert _t.has_lines(text, 2**64 - 1) is False


def test_trim_and_tokens_know_unicode_space():
    assert _t.trim("\u00a0 x y\u3000\t") == "x y"
    assert _t.trim("\u2003") == ""
    assert _t.tokens(" a\u00a0b\tc\u2009 d ") == ["a", "b", "c", "d"]
    assert _t.trim("é ") == "é"


# Unicode White_Space: the ASCII six, NEL, no-break space, ogham, the
# U+2000 block, the line and paragraph separators, and three more.
_WHITE = " \t\n\v\f\r\u0085\u00a0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + "\u2028\u2029\u202f\u205f\u3000"


def _reference_split(s):
    out, cur = [], ""
    for ch in s:
        if ch in _WHITE:
            if cur:
                out.append(cur)
            cur = ""
        else:
            cur += ch
    return out + ([cur] if cur else [])


@pytest.mark.parametrize("text", [
    "", "   ", "a", " a b  c ", "x" * 15 + " y", "x" * 16, "x" * 17 + "\t" + "y" * 40,
    " " * 15 + "a", " " * 16 + "a", " " * 40 + "a" + " " * 40,       # gaps around the 16-byte steps
    "a\x01b c\x7f", "\x00 \x1f",                                   # control bytes belong to tokens
    "a\vb\fc\rd\ne",
    "x" * 20 + "\u00a0" + "y", "é" * 9 + " z", " " * 20 + "\u3000a", "1.5\u20092.5",
    "x" * 30 + "é" + "x" * 30, "\u00e9\u00a0\u00e9",
])
def test_tokens_and_split_tokens_agree_with_white_space(text):
    want = _reference_split(text)
    assert _t.tokens(text) == want
    for k in (0, 1, 2, len(want) + 1):
        assert _t.split_tokens(text, k) == want[:k]


@pytest.mark.parametrize("text, k, want", [
    ("1.5 C 2 -3e1 x", 3, [1.5, 2.0, -30.0]),   # tokens that are not numbers are passed over
    ("1 2 3 4", 2, [1.0, 2.0]),
    ("a b", 3, []),
    ("nan 1", 1, [math.nan]),
])
def test_numbers_in_takes_the_numeric_tokens(text, k, want):
    got = _t.numbers_in(text, k)
    assert len(got) == len(want) and all(g == w or (math.isnan(g) and math.isnan(w)) for g, w in zip(got, want))


def test_byte_field_never_cuts_a_character():
    line = "ab\u00e9cd".encode()  # é is two bytes at offsets 2-3
    assert _t.byte_field(line, 0, 2) == b"ab"
    assert _t.byte_field(line, 0, 3) is None
    assert _t.byte_field(line, 3, 5) is None
    assert _t.byte_field(line, 2, 4) == "é".encode()
    assert _t.byte_field(line, 4, 7) is None      # leaves the line
    assert _t.byte_field(line, 6, 6) == b""


@pytest.mark.parametrize("raw, fixed", [
    (b"plain", b"plain"), ("é".encode(), "é".encode()), (b"a\xc3", "a\ufffd".encode()),
    (b"\xff\xfeb", "\ufffd\ufffdb".encode()), (b"\xed\xa0\x80", "\ufffd\ufffd\ufffd".encode()),
])
def test_valid_utf8(raw, fixed):
    assert _t.valid_utf8(raw) == fixed
