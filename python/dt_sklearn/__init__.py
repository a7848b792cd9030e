"""scikit-learn estimators around ``dt.DT``.

``DTClassifier`` learns labels of any type for arbitrary records described by
``(accessor, distance)`` pairs, or from precomputed distance matrices, and
plays its part in scikit-learn's tools (``clone``, ``cross_val_score``,
``GridSearchCV``, pipelines). It needs scikit-learn, installed by the
``sklearn`` extra. ``DTForestClassifier`` grows a forest of such trees on
random samples of the records and dimensions. ``DTRegressor`` and
``DTForestRegressor`` predict numbers from the same records.
"""

from __future__ import annotations

import importlib
import importlib.util
from typing import TYPE_CHECKING, Any

# The release, which every saved model records (``_dt_sklearn_version``);
# pyproject.toml reads it from here.
__version__ = "0.2.0"

if importlib.util.find_spec("sklearn") is None:  # pragma: no cover - depends on the environment
    raise ImportError(
        "dt_sklearn needs scikit-learn: install it, or this package with its "
        "'sklearn' extra (pip install 'medoid-tree[sklearn]')."
    )

# The module of each public name, imported when the name is first asked for:
# joblib's worker processes, which unpickle tasks of distances only, then
# start without importing scikit-learn (seconds per worker).
_PUBLIC = {
    "DTClassifier": "dt_sklearn._classifier",
    "DTForestClassifier": "dt_sklearn._forest",
    "DTForestRegressor": "dt_sklearn._forest_regressor",
    "DTRegressor": "dt_sklearn._regressor",
    "MedoidRegressionTree": "dt_sklearn._tree",
    "MedoidTree": "dt_sklearn._tree",
    "cosine": "dt_sklearn._recipes",
    "export_text": "dt_sklearn._export_text",
    "jaro_winkler": "dt_sklearn._recipes",
    "levenshtein": "dt_sklearn._recipes",
    "pairwise": "dt_sklearn._dimensions",
    "plot_tree": "dt_sklearn._plot_tree",
    "tabular_dimensions": "dt_sklearn._recipes",
}

if TYPE_CHECKING:
    from dt_sklearn._classifier import DTClassifier
    from dt_sklearn._dimensions import pairwise
    from dt_sklearn._export_text import export_text
    from dt_sklearn._forest import DTForestClassifier
    from dt_sklearn._forest_regressor import DTForestRegressor
    from dt_sklearn._plot_tree import plot_tree
    from dt_sklearn._recipes import cosine, jaro_winkler, levenshtein, tabular_dimensions
    from dt_sklearn._regressor import DTRegressor
    from dt_sklearn._tree import MedoidRegressionTree, MedoidTree

__all__ = [
    "DTClassifier",
    "DTForestClassifier",
    "DTForestRegressor",
    "DTRegressor",
    "MedoidRegressionTree",
    "MedoidTree",
    "cosine",
    "export_text",
    "jaro_winkler",
    "levenshtein",
    "pairwise",
    "plot_tree",
    "tabular_dimensions",
]


def __getattr__(name: str) -> Any:
    if name not in _PUBLIC:
        raise AttributeError(f"module 'dt_sklearn' has no attribute {name!r}")
    value = getattr(importlib.import_module(_PUBLIC[name]), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(__all__))
