import sys

from .cli import main

# Only when run (python -m zerith_parser): importing the module, as tools
# that walk the package do, does nothing.
if __name__ == "__main__":
    sys.exit(main())
