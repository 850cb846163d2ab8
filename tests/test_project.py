"""The project's own tooling."""
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


@pytest.mark.parametrize("group", ["test", "bench"])
def test_extras_reader_without_tomllib_agrees(group):
    # tools/extras.py runs on Pythons older than tomllib: its fallback reader
    # must give the same requirements.
    def run(block):
        code = ("import sys, runpy\n" + ("sys.modules['tomllib'] = None\n" if block else "")
                + f"sys.argv = ['extras.py', {group!r}]\nrunpy.run_path('tools/extras.py', run_name='__main__')\n")
        return subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True, text=True, check=True).stdout
    full = run(False)
    assert full.split() and run(True) == full


def test_readme_format_table_is_current():
    sys.path.insert(0, str(ROOT / "tools"))
    try:
        import readme_formats
    finally:
        sys.path.pop(0)
    text = (ROOT / "README.md").read_text()
    assert readme_formats.block() in text, "README's format table is stale: run tools/readme_formats.py --write"
