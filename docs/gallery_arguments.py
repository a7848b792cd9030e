"""The command lines the gallery runs the examples with: each script's
defaults are its full run, these keep the site's build to about a minute."""

from __future__ import annotations

import os
from typing import Any

ARGUMENTS: dict[str, list[str]] = {
    "forest_demo.py": ["--trees", "20"],
    "ucr_dtw_demo.py": ["ItalyPowerDemand", "BasicMotions", "--trees", "30"],
    "regression_demo.py": ["--trees", "20"],
}


def example_arguments(gallery_conf: dict[str, Any], script_vars: dict[str, Any]) -> list[str]:
    return ARGUMENTS.get(os.path.basename(script_vars["src_file"]), [])
