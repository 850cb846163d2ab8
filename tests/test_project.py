"""The project's own tooling."""
import pathlib
import re
import subprocess
import sys

import pytest

from ext import needs_testing, testing

ROOT = pathlib.Path(__file__).resolve().parent.parent


def tool(name):
    """A developer script of tools/, imported as a module."""
    sys.path.insert(0, str(ROOT / "tools"))
    try:
        return __import__(name)
    finally:
        sys.path.pop(0)


@pytest.mark.parametrize("group", ["test", "bench", "lint"])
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
    readme_formats = tool("readme_formats")
    text = (ROOT / "README.md").read_text()
    assert readme_formats.block() in text, "README's format table is stale: run tools/readme_formats.py --write"


@pytest.mark.parametrize("source, found", [
    ('return fail("XYZ file too short");', ["XYZ file too short"]),
    ('fail(format("GRO atom line {} too short", i + 1))', ["GRO atom line {} too short"]),
    ('return fail(text::format("CML: cell {} does not describe a valid cell; "\n'
     '                         "cannot be converted", cell_text(st)));',
     ["CML: cell {} does not describe a valid cell; cannot be converted"]),
    ('fail(std::move(r.error())); fail(msg); format(kTemplate, n);', []),
    ('// return fail("in a comment");\n/* fail("in a block\n comment") */', []),
    ('const char* s = "not fail(\\"a call\\")"; if (c == \'"\') fail("after a quote \\"q\\"");',
     ['after a quote \\"q\\"']),
    ('failure("x"); reformat("y"); fail ("spaced")', ["spaced"]),
])
def test_message_literals_are_found(source, found):
    assert tool("messages").messages_in(source) == found


def test_new_reader_messages_follow_the_style():
    # The messages of today are fixed texts (hosts match on them) and stay as
    # they are; a message written since starts with its reader's prefix and
    # ends without a period.
    messages = tool("messages")
    listed = messages.load_allowlist()
    problems = []
    for reader, found in messages.reader_messages().items():
        prefix = messages.prefix_of(reader, [m for m in found if m in listed] or found)
        for msg in found:
            if msg in listed:
                continue
            if prefix is None:
                problems.append(f"{reader}: no prefix shared by its messages: {msg!r}")
            elif messages.leading_word(msg) not in ((prefix,) if isinstance(prefix, str) else prefix):
                problems.append(f"{reader}: {msg!r} does not start with {prefix!r}")
            if msg != msg.strip() or msg.endswith("."):
                problems.append(f"{reader}: {msg!r} ends with a period or a space")
    assert not problems, "\n".join(problems)


@needs_testing
def test_every_reader_has_its_test_file_and_fuzz_target():
    # Readers of one text or one bytes argument are fuzzed by fuzz/reader.cpp,
    # compiled once per module from the format table; the others need a
    # target of their own (fuzz/fuzz_<module>.cpp), or they would quietly go
    # unfuzzed.
    rows = [row for row in testing.format_table() if row["module"]]
    generated = {row["module"] for row in rows if row["args"] in ("text", "data")}
    missing = [f"tests/test_{m}.py" for m in sorted({row["module"] for row in rows})
               if not (ROOT / f"tests/test_{m}.py").is_file()]
    missing += [f"fuzz/fuzz_{row['module']}.cpp" for row in rows
                if row["module"] not in generated and not (ROOT / f"fuzz/fuzz_{row['module']}.cpp").is_file()]
    assert rows and not missing


def test_version_is_written_once():
    # __init__.py holds the version; the build reads it from there with the
    # regular expression of scikit-build-core's provider named in pyproject.
    import zerith_parser as zp
    from scikit_build_core.metadata import regex
    pyproject = (ROOT / "pyproject.toml").read_text()
    project = pyproject.split("[project]", 1)[1].split("\n[", 1)[0]
    assert re.search(r'^dynamic = \[.*"version".*\]$', project, re.M)
    assert not re.search(r"^version\s*=", project, re.M)
    assert re.search(r'^metadata\.version\.provider = "scikit_build_core\.metadata\.regex"$', pyproject, re.M)
    source = re.search(r'^metadata\.version\.input = "([^"]+)"$', pyproject, re.M).group(1)
    assert source == "python/zerith_parser/__init__.py"
    init = ROOT / source
    assert regex.dynamic_metadata("version", {"input": str(init)}) == zp.__version__
    assert re.fullmatch(r"\d+(\.\d+)+((a|b|rc)\d+)?(\.post\d+)?(\.dev\d+)?", zp.__version__)
    # No other copy of it beside the package, the bindings or the build.
    copy = re.compile(r"(?<![\w.])" + re.escape(zp.__version__) + r"(?![\w.])")
    copies = [p for p in [ROOT / "pyproject.toml", ROOT / "CMakeLists.txt",
                          *(ROOT / "module").iterdir(), *(ROOT / "python").rglob("*.py")]
              if p != init and p.is_file() and copy.search(p.read_text(errors="replace"))]
    assert not copies
