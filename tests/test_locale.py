"""Numbers read the same whatever locale the host process has set: GUI toolkits
call setlocale, and a comma-decimal LC_NUMERIC must not change any value."""
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

VALUES = ["1.5e-50", "-2.5e-46", "1e39", "-3.5e38", "1e-40", "0.000e-99999999999999", "12345678901234567890e-70",
          "1e99999999999999999999", "0.25", "-7.125e2"]


@pytest.fixture(scope="module")
def comma_locale(tmp_path_factory):
    if shutil.which("localedef") is None or not os.path.isdir("/usr/share/i18n/locales"):
        pytest.skip("localedef and the locale sources are needed to build a comma-decimal locale")
    path = tmp_path_factory.mktemp("locale")
    proc = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(path / "de_DE.UTF-8")],
                          capture_output=True, text=True)
    if not (path / "de_DE.UTF-8").exists():
        pytest.skip(f"localedef failed: {proc.stderr[-300:]}")
    return str(path)


def test_out_of_range_values_ignore_a_comma_decimal_locale(comma_locale):
    code = textwrap.dedent(f"""
        import locale, math
        locale.setlocale(locale.LC_NUMERIC, "de_DE.UTF-8")
        assert locale.localeconv()["decimal_point"] == ","
        import zerith_parser as zp
        values = {VALUES!r}
        text = "%d\\n\\n" % len(values) + "".join("H %s 0 0\\n" % v for v in values)
        print(repr([float(x) for x in zp.parse_xyz(text).positions[:, 0]]))
    """)
    env = dict(os.environ, LOCPATH=comma_locale, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr[-2000:]
    got = eval(proc.stdout, {"inf": float("inf")})
    inf = float("inf")
    # Below the smallest subnormal: signed zero; beyond the largest float: inf;
    # 1e-40 is a float32 subnormal and keeps its value.
    want = [0.0, -0.0, inf, -inf, float(__import__("numpy").float32(1e-40)), 0.0, 0.0, inf, 0.25, -712.5]
    assert got == want
    assert [str(g)[0] == "-" for g in got] == [str(w)[0] == "-" for w in want]
