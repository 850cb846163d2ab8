"""The type stubs match the built module: mypy's stubtest compares every
function's stub with the function itself."""
import os
import pathlib
import subprocess
import sys

import pytest

import zerith_parser as zp

ROOT = pathlib.Path(__file__).resolve().parent.parent


def test_stubtest_is_clean():
    pytest.importorskip("mypy")
    package = pathlib.Path(zp.__file__).parent
    assert (package / "__init__.pyi").is_file() and (package / "py.typed").is_file()
    env = dict(os.environ, PYTHONPATH=str(package.parent))
    if "ASAN_OPTIONS" in env:
        # Under the sanitizer suite the child inherits the preloaded runtime;
        # its leak check of the whole of mypy at exit is not ours to make (and
        # its stop-the-world tracer has been seen to crash on a loaded machine).
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    proc = subprocess.run([sys.executable, "-m", "mypy.stubtest", "zerith_parser", "--allowlist",
                           str(ROOT / "module" / "stubtest_allowlist.txt"), "--ignore-unused-allowlist"],
                          cwd=package.parent, env=env, capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout[-4000:] + proc.stderr[-2000:]


def test_every_registered_function_has_a_stub():
    stub = (pathlib.Path(zp.__file__).parent / "__init__.pyi").read_text()
    for name in [n for n in vars(zp) if not n.startswith("_")]:
        assert (f"def {name}(" in stub or f"class {name}(" in stub or f"\nclass {name}:" in stub
                or f"\n{name} = " in stub), name
