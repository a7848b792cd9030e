"""A scikit-learn estimator around ``dt.DT``.

``DTClassifier`` learns labels of any type for arbitrary records described by
``(accessor, distance)`` pairs, or from precomputed distance matrices, and
plays its part in scikit-learn's tools (``clone``, ``cross_val_score``,
``GridSearchCV``, pipelines). It needs scikit-learn, installed by the
``sklearn`` extra.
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
from dt_sklearn._export import export_text, plot_tree
from dt_sklearn._tree import MedoidTree

__all__ = ["DTClassifier", "MedoidTree", "export_text", "pairwise", "plot_tree"]
