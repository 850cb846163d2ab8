import os
import sys

import pytest

_here = os.path.dirname(os.path.abspath(__file__))
_root = os.path.dirname(_here)
# The freshly built module comes first, before any installed copy: `make test`
# puts its build directory on PYTHONPATH, and a run by hand from the source
# tree (pytest tests/ after make build) finds build/ here.
_build = os.environ.get("ZERITH_BUILD_DIR") or os.path.join(_root, "build")
if os.path.isdir(_build):
    if _build in sys.path:
        sys.path.remove(_build)
    sys.path.insert(0, _build)
for _p in (_here, _root):  # the test helpers, and the fixtures shared with the fuzz seeds
    if _p not in sys.path:
        sys.path.insert(1, _p)


def pytest_configure(config):
    # `make test` sets ZERITH_REQUIRE_TESTING: a missing test-only extension is
    # then an error, not a quiet skip of every test that needs it.
    if os.environ.get("ZERITH_REQUIRE_TESTING"):
        try:
            import _zerith_testing  # noqa: F401
        except ImportError as e:
            raise pytest.UsageError(f"the test-only extension _zerith_testing is missing: {e}") from e
