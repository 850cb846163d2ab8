#!/usr/bin/env python3
"""Print the requirements of one optional-dependency group of pyproject.toml."""
import sys
import tomllib

with open("pyproject.toml", "rb") as f:
    project = tomllib.load(f)["project"]
print(" ".join(r for r in project["optional-dependencies"][sys.argv[1]]))
