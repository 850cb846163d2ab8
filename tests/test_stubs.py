"""The type stubs match the built module: mypy's stubtest compares every
function's stub with the function itself, and every attribute of the result
types has the same docstring at run time as in the stubs."""
import ast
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
    # Without an allowlist: every module of the package, the extension inside
    # it and the command-line entry included, is described as it is.
    proc = subprocess.run([sys.executable, "-m", "mypy.stubtest", "zerith_parser"],
                          cwd=package.parent, env=env, capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout[-4000:] + proc.stderr[-2000:]


def test_every_registered_function_has_a_stub():
    stub = (pathlib.Path(zp.__file__).parent / "__init__.pyi").read_text()
    for name in [n for n in vars(zp) if not n.startswith("_")]:
        assert (f"def {name}(" in stub or f"class {name}(" in stub or f"\nclass {name}:" in stub
                or f"\n{name} = " in stub), name


RESULT_TYPES = [zp.Structure, zp.Trajectory, zp.Spectrum, zp.Frame]


def stub_classes():
    tree = ast.parse((pathlib.Path(zp.__file__).parent / "__init__.pyi").read_text(encoding="utf-8"))
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


def stub_docs(node):
    """{attribute: docstring} of a class in the stubs (properties and methods)."""
    return {f.name: ast.get_docstring(f, clean=False) for f in node.body if isinstance(f, ast.FunctionDef)}


@pytest.mark.parametrize("cls", RESULT_TYPES, ids=lambda c: c.__name__)
def test_every_attribute_has_its_stub_docstring_at_run_time(cls):
    node = stub_classes()[cls.__name__]
    stub = stub_docs(node)
    public = [n for n in dir(cls) if not n.startswith("_")]
    public += [n for n in ("__len__", "__iter__") if n in vars(cls)]
    assert public and set(public) <= set(stub), set(public) - set(stub)
    for name in public:
        runtime = getattr(cls, name).__doc__
        assert runtime and runtime.strip(), f"{cls.__name__}.{name} has no docstring"
        assert runtime == stub[name], f"{cls.__name__}.{name}"
    # Every documented attribute of the stub class exists at run time, and the
    # class's own docstring is the same.
    assert set(stub) - {"__init__"} == set(public)
    assert cls.__doc__ and cls.__doc__ == ast.get_docstring(node, clean=False)


@pytest.mark.parametrize(("cls", "method", "signature"), [
    (zp.Structure, "frame", "(self, i)"),
    (zp.Trajectory, "frame", "(self, i)"),
    (zp.Structure, "all_positions", "(self)"),
    (zp.Trajectory, "all_positions", "(self)"),
    (zp.Structure, "__len__", "(self)"),
    (zp.Trajectory, "__iter__", "(self)"),
])
def test_methods_show_their_signature_and_not_in_their_docstring(cls, method, signature):
    function = getattr(cls, method)
    assert function.__text_signature__ == signature
    assert "--" not in function.__doc__ and not function.__doc__.startswith(method)


def test_help_shows_an_attributes_docstring():
    import pydoc
    text = pydoc.render_doc(zp.Structure, renderer=pydoc.plaintext)
    assert "Number of extra frames (frame 0 not counted)." in text
    assert zp.Structure.positions.__doc__ == "(n_atoms, 3) float32, angstrom."
