"""Sphinx configuration of the documentation site.

Build: ``python -m sphinx -W -b html docs docs/_build/html`` with the
``docs`` extra installed. The gallery runs every script of ``examples/`` on
its small default data (the arguments below keep the longer ones short).
"""

from __future__ import annotations

import os
import socket
import sys
from importlib.metadata import version as distribution_version

# gallery_arguments, beside this file
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

project = "medoid-tree"
author = "the medoid-tree developers"
copyright = "2026, the medoid-tree developers"  # noqa: A001 - Sphinx's name
release = distribution_version("medoid-tree")
version = release

extensions = [
    "myst_parser",
    "numpydoc",
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
    "sphinx.ext.intersphinx",
    "sphinx_gallery.gen_gallery",
    "matplotlib.sphinxext.plot_directive",
]

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
exclude_patterns = ["_build", "auto_examples/*.ipynb", "auto_examples/*.py"]
myst_heading_anchors = 3
nitpicky = True
# The types that pairwise() and elastic_dimensions() return are private;
# their pages are those functions'.
nitpick_ignore = [
    ("py:class", "dt_sklearn._records.Pairwise"),
    ("py:class", "dt_sklearn._recipes.ElasticDimensions"),
]

autosummary_generate = True
templates_path = ["_templates"]
# The class template documents each class's own members; those inherited
# from scikit-learn are documented there.
numpydoc_show_class_members = False
numpydoc_xref_param_type = False

html_theme = "pydata_sphinx_theme"
html_title = f"medoid-tree {release}"
html_theme_options = {
    "navigation_with_keys": False,
    "show_toc_level": 2,
}
html_static_path: list[str] = []

plot_html_show_source_link = False
plot_html_show_formats = False
plot_formats = [("png", 100)]

# The inventories of the projects the pages refer to. Without a network the
# build goes on offline: their names then show as plain text, and only
# references to this package's own objects must resolve.
_INVENTORIES = {
    "python": ("https://docs.python.org/3", None),
    "numpy": ("https://numpy.org/doc/stable", None),
    "sklearn": ("https://scikit-learn.org/stable", None),
    "joblib": ("https://joblib.readthedocs.io/en/stable", None),
}


def _online() -> bool:
    if os.environ.get("DT_DOCS_OFFLINE"):
        return False
    try:
        socket.create_connection(("scikit-learn.org", 443), timeout=3).close()
    except OSError:
        return False
    return True


if _online():
    intersphinx_mapping = _INVENTORIES
else:
    intersphinx_mapping = {}
    nitpick_ignore_regex = [
        (r"py:.*", r"(sklearn|numpy|np|scipy|joblib|pandas|matplotlib|pickle|typing)(\..*)?"),
        (r"py:.*", r"(int|float|str|bool|object|list|dict|tuple|callable|None|Any|Sequence)"),
        (r"py:.*", r"(MemoryError|ValueError|TypeError|RuntimeError|KeyboardInterrupt)"),
        (r"py:.*", r"collections\.abc\..*"),
    ]

sphinx_gallery_conf = {
    "examples_dirs": "../examples",
    "gallery_dirs": "auto_examples",
    "filename_pattern": r"\.py$",
    "ignore_pattern": r"__init__\.py",
    "within_subsection_order": "FileNameSortKey",
    "download_all_examples": False,
    "remove_config_comments": True,
    "capture_repr": (),
    "abort_on_example_error": True,
    "matplotlib_animations": False,
    "plot_gallery": "True",
    "reset_argv": "gallery_arguments.example_arguments",
}
