"""The test-only extension `_zerith_testing` (built beside the module, never
installed), for the tests that build core records or call core helpers
directly. Without it only those tests are skipped; `make test` refuses to run
without it (see conftest.py)."""
import pytest

try:
    import _zerith_testing as testing
except ImportError:
    testing = None

needs_testing = pytest.mark.skipif(testing is None, reason="needs the test-only extension _zerith_testing")
