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
import importlib.abc
import importlib.machinery
import importlib.util
import sys
import types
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
    "DTClassifier": "dt_sklearn._single_tree",
    "DTForestClassifier": "dt_sklearn._forest",
    "DTForestRegressor": "dt_sklearn._forest",
    "DTRegressor": "dt_sklearn._single_tree",
    "ElasticDistance": "dt_sklearn._recipes",
    "MedoidRegressionTree": "dt_sklearn._tree_arrays",
    "MedoidTree": "dt_sklearn._tree_arrays",
    "cosine": "dt_sklearn._recipes",
    "elastic_dimensions": "dt_sklearn._recipes",
    "export_text": "dt_sklearn._export",
    "jaro_winkler": "dt_sklearn._recipes",
    "levenshtein": "dt_sklearn._recipes",
    "pairwise": "dt_sklearn._records",
    "plot_tree": "dt_sklearn._plot",
    "tabular_dimensions": "dt_sklearn._recipes",
}

if TYPE_CHECKING:
    from dt_sklearn._export import export_text
    from dt_sklearn._forest import DTForestClassifier, DTForestRegressor
    from dt_sklearn._plot import plot_tree
    from dt_sklearn._recipes import (
        ElasticDistance,
        cosine,
        elastic_dimensions,
        jaro_winkler,
        levenshtein,
        tabular_dimensions,
    )
    from dt_sklearn._records import pairwise
    from dt_sklearn._single_tree import DTClassifier, DTRegressor
    from dt_sklearn._tree_arrays import MedoidRegressionTree, MedoidTree

__all__ = [
    "DTClassifier",
    "DTForestClassifier",
    "DTForestRegressor",
    "DTRegressor",
    "ElasticDistance",
    "MedoidRegressionTree",
    "MedoidTree",
    "cosine",
    "elastic_dimensions",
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


# Where the classes that saved models (pickles) name lived before the
# estimators' modules were merged: a model saved then still loads, its
# classes found in the modules that hold them now.
_FORMER_MODULES = {
    "dt_sklearn._classifier": "dt_sklearn._single_tree",
    "dt_sklearn._dimensions": "dt_sklearn._records",
    "dt_sklearn._fitting": "dt_sklearn._walk",
    "dt_sklearn._forest_regressor": "dt_sklearn._forest",
    "dt_sklearn._regressor": "dt_sklearn._single_tree",
    "dt_sklearn._tree": "dt_sklearn._tree_arrays",
}


class _FormerModules(importlib.abc.MetaPathFinder, importlib.abc.Loader):
    """Imports a former module's name as the module that holds its classes now."""

    def find_spec(
        self, fullname: str, path: Any = None, target: Any = None
    ) -> importlib.machinery.ModuleSpec | None:
        if fullname not in _FORMER_MODULES:
            return None
        return importlib.util.spec_from_loader(fullname, self)

    def create_module(self, spec: importlib.machinery.ModuleSpec) -> types.ModuleType:
        return importlib.import_module(_FORMER_MODULES[spec.name])

    def exec_module(self, module: types.ModuleType) -> None:
        pass  # the module it stands for has run already


sys.meta_path.append(_FormerModules())
