"""scikit-learn estimators around ``dt.DT``.

``DTClassifier`` learns labels of any type for arbitrary records described by
``(accessor, distance)`` pairs, or from precomputed distance matrices, and
plays its part in scikit-learn's tools (``clone``, ``cross_val_score``,
``GridSearchCV``, pipelines). It needs scikit-learn, installed by the
``sklearn`` extra. ``DTForestClassifier`` grows a forest of such trees on
random samples of the records and dimensions. ``DTRegressor`` and
``DTForestRegressor`` predict numbers from the same records.
"""

try:
    import sklearn  # noqa: F401
except ImportError as error:  # pragma: no cover - depends on the environment
    raise ImportError(
        "dt_sklearn needs scikit-learn: install it, or this package with its "
        "'sklearn' extra (pip install 'medoid-tree[sklearn]')."
    ) from error

from dt_sklearn._classifier import DTClassifier
from dt_sklearn._dimensions import pairwise
from dt_sklearn._export_text import export_text
from dt_sklearn._forest import DTForestClassifier
from dt_sklearn._forest_regressor import DTForestRegressor
from dt_sklearn._plot_tree import plot_tree
from dt_sklearn._regressor import DTRegressor
from dt_sklearn._tree import MedoidRegressionTree, MedoidTree

__all__ = [
    "DTClassifier",
    "DTForestClassifier",
    "DTForestRegressor",
    "DTRegressor",
    "MedoidRegressionTree",
    "MedoidTree",
    "export_text",
    "pairwise",
    "plot_tree",
]
