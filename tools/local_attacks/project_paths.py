"""Puts the project's test helpers (tests/integration, tests) on the import path of the scripts
beside this file, and names the project's private-network runner for them."""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
sys.path.insert(0, os.path.join(ROOT, "tests"))
os.environ.setdefault("TESSARIX_NETNS_RUN", os.path.join(ROOT, "scripts", "netns-run"))
