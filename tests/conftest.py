import os
import sys

# `make test` puts the build directory on PYTHONPATH; this keeps the tests
# importable by hand from the source tree too (pytest tests/ after make build).
_build = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build")
if os.path.isdir(_build) and _build not in sys.path:
    sys.path.append(_build)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
