"""The estimators' parameters: refused before X is read, as scikit-learn
refuses its own; the thread setting checked as early; counts beyond any
tree's size taken as no limit."""

import numpy as np
import pytest
from sklearn_data import NODE_ARRAYS, gap

pytest.importorskip("sklearn")

from sklearn.utils._param_validation import InvalidParameterError
from sklearn.utils.estimator_checks import check_param_validation

from dt_sklearn import DTClassifier, DTForestClassifier, DTForestRegressor, DTRegressor

RECORDS = [float(v) for v in range(12)]
LABELS = [v % 2 for v in range(12)]
BOTH = (DTClassifier, DTForestClassifier)
FOREST = (DTForestClassifier,)
REGRESSORS = (DTRegressor, DTForestRegressor)
ALL = BOTH + REGRESSORS
FORESTS = (DTForestClassifier, DTForestRegressor)


class Counted:
    """An accessor and a distance that count their calls in this process."""

    def __init__(self):
        self.calls = 0

    def accessor(self, record):
        self.calls += 1
        return record

    def distance(self, a, b):
        self.calls += 1
        return gap(a, b)


def refused(parameter, expected, got):
    """scikit-learn's message for a parameter out of its constraints."""
    return (
        rf"^The '{parameter}' parameter of DT(Forest)?(Classifier|Regressor) must be "
        rf"{expected}\. "
        rf"Got {got} instead\.$"
    )


@pytest.mark.parametrize(
    ("estimators", "parameters", "message"),
    [
        (BOTH, {"entropy_threshold": "0.5"}, refused("entropy_threshold", "a float .*", "'0.5'")),
        (BOTH, {"gain_threshold": None}, refused("gain_threshold", "a float .*", "None")),
        (BOTH, {"gain_threshold": float("nan")}, refused("gain_threshold", "a float .*", "nan")),
        (
            ALL,
            {"max_depth": 0},
            refused("max_depth", r"an int in the range \[1, inf\) or None", 0),
        ),
        (ALL, {"max_depth": 2.0}, refused("max_depth", ".*", r"2\.0")),
        (
            ALL,
            {"min_samples_split": 1},
            refused(
                "min_samples_split",
                r"an int in the range \[2, inf\) or a float in the range \(0\.0, 1\.0\]",
                1,
            ),
        ),
        (ALL, {"min_samples_split": 1.5}, refused("min_samples_split", ".*", r"1\.5")),
        (
            ALL,
            {"min_samples_leaf": 0},
            refused(
                "min_samples_leaf",
                r"an int in the range \[1, inf\) or a float in the range \(0\.0, 1\.0\]",
                0,
            ),
        ),
        (ALL, {"min_samples_leaf": 1.5}, refused("min_samples_leaf", ".*", r"1\.5")),
        (
            (DTClassifier,),
            {"class_weight": "balanced_subsample"},
            refused(
                "class_weight",
                "an instance of 'dict', a str among {'balanced'} or None",
                "'balanced_subsample'",
            ),
        ),
        (
            FOREST,
            {"class_weight": "even"},
            refused(
                "class_weight",
                "an instance of 'dict', a str among {.*'balanced_subsample'.*} or None",
                "'even'",
            ),
        ),
        (
            ALL,
            {"n_jobs": 0},
            refused(
                "n_jobs",
                r"an int in the range \(-inf, -1\], an int in the range \[1, inf\) or None",
                0,
            ),
        ),
        (ALL, {"n_jobs": 1.5}, refused("n_jobs", ".*", r"1\.5")),
        (
            FORESTS,
            {"n_estimators": 0},
            refused("n_estimators", r"an int in the range \[1, inf\)", 0),
        ),
        (FORESTS, {"max_samples": 0}, refused("max_samples", "None, an int .*", 0)),
        (FORESTS, {"max_samples": 1.5}, refused("max_samples", r".*\(0\.0, 1\.0\]", r"1\.5")),
        (ALL, {"max_dimensions": "log2"}, refused("max_dimensions", ".*'sqrt'.*", "'log2'")),
        (
            BOTH,
            {"dimension_sampling": "leaf"},
            refused("dimension_sampling", "a str among {.*'candidate'.*}", "'leaf'"),
        ),
        (
            REGRESSORS,
            {"dimension_sampling": "candidate"},
            refused(
                "dimension_sampling", "a str among {'(tree|node)', '(tree|node)'}", "'candidate'"
            ),
        ),
        (
            ALL,
            {"distances": "matrices"},
            refused("distances", "a str among {.*'asked'.*}", "'matrices'"),
        ),
        (
            BOTH,
            {"dimension_weights": "even"},
            refused("dimension_weights", "an array-like or None", "'even'"),
        ),
        (
            BOTH,
            {"distances": "asked", "split": "kmedoids"},
            r"^distances='asked' grows the trees by asking .* which needs split='exemplars'$",
        ),
        (
            REGRESSORS,
            {"distances": "asked", "split": "exemplars"},
            r"^distances='asked' .* which needs a classifier \(regression trees grow from "
            r"matrices\)$",
        ),
        (
            BOTH,
            {"dimension_sampling": "candidate", "split": "kmedoids"},
            r"^dimension_sampling='candidate' has each candidate .* got split='kmedoids'$",
        ),
        (
            BOTH,
            {"split": "random"},
            refused("split", "a str among {.*'exemplars'.*}", "'random'"),
        ),
        (
            ALL,
            {"n_candidates": 0},
            refused("n_candidates", r"an int in the range \[1, inf\)", 0),
        ),
        (BOTH, {"medoid_sample": 2.5}, refused("medoid_sample", "None or an int .*", r"2\.5")),
        (FORESTS, {"bootstrap": "yes"}, refused("bootstrap", "an instance of 'bool'.*", "'yes'")),
        (FORESTS, {"oob_score": True, "bootstrap": False}, "^oob_score=True needs bootstrap=True"),
        (FORESTS, {"memory_budget": 0}, refused("memory_budget", "a float .* or an int .*", 0)),
        (FORESTS, {"memory_budget": 2.5}, refused("memory_budget", ".*", r"2\.5")),
        (
            REGRESSORS,
            {"split": "class_medoids"},
            refused(
                "split",
                "a str among {'(kmedoids|exemplars)', '(kmedoids|exemplars)'}",
                "'class_medoids'",
            ),
        ),
        (
            REGRESSORS,
            {"n_clusters": 0},
            refused("n_clusters", r"an int in the range \[1, inf\)", 0),
        ),
        (
            ALL,
            {"random_state": -1},
            refused("random_state", r"an int in the range \[0, 4294967295\], .*", -1),
        ),
    ],
)
def test_a_parameter_out_of_range_is_refused_before_x_is_read(estimators, parameters, message):
    for estimator_class in estimators:
        counted = Counted()
        with pytest.raises(InvalidParameterError, match=message):
            estimator_class([(counted.accessor, counted.distance)], **parameters).fit(
                RECORDS, LABELS
            )
        assert counted.calls == 0, f"{estimator_class.__name__} read X first"


@pytest.mark.parametrize(
    ("estimators", "parameters", "message"),
    [
        (
            FORESTS,
            {"max_samples": 13},
            r"^max_samples must be between 1 and the number of records \(12\)",
        ),
        (
            ALL,
            {"max_dimensions": 3},
            r"^max_dimensions must be between 1 and the number of dimensions \(2\), got 3$",
        ),
        (
            BOTH,
            {"dimension_sampling": "candidate", "split": "exemplars", "dimension_weights": [1.0]},
            r"^dimension_weights must hold one weight per dimension \(2\), got shape \(1,\)$",
        ),
        (
            BOTH,
            {
                "dimension_sampling": "candidate",
                "split": "exemplars",
                "dimension_weights": [1.0, -1.0],
            },
            r"^dimension_weights\[1\] is -1\.0; expected a finite, non-negative weight$",
        ),
        (
            BOTH,
            {"dimension_sampling": "candidate", "split": "exemplars", "dimension_weights": [0, 0]},
            r"^dimension_weights are all 0: at least one dimension must have a positive weight$",
        ),
        (
            BOTH,
            {"dimension_weights": [1.0, 2.0]},
            r"^dimension_weights weighs .* which needs dimension_sampling='candidate', got "
            r"dimension_sampling='(node|tree)'$",
        ),
    ],
)
def test_a_count_above_what_x_holds_is_refused_with_what_it_holds(estimators, parameters, message):
    for estimator_class in estimators:
        counted = Counted()
        dimensions = [(None, counted.distance), (None, counted.distance)]
        with pytest.raises(InvalidParameterError, match=message):
            estimator_class(dimensions, **parameters).fit(RECORDS, LABELS)
        assert counted.calls == 0, f"{estimator_class.__name__} asked a distance first"


def euclidean(row_a, row_b):
    return float(np.linalg.norm(np.asarray(row_a) - np.asarray(row_b)))


@pytest.mark.parametrize(
    "estimator",
    [
        DTClassifier([(None, euclidean)]),
        DTClassifier("precomputed"),
        DTForestClassifier([(None, euclidean)], n_estimators=3),
        DTForestClassifier("precomputed", n_estimators=3),
    ],
    ids=["classifier", "classifier precomputed", "forest", "forest precomputed"],
)
def test_every_parameter_has_constraints_that_scikit_learn_enforces(estimator):
    # scikit-learn's own check: a constraint per parameter, and a value of
    # a wrong type or range refused by fit with its message. Its X, of shape
    # (20, 5), is no distance matrix: the refusal comes before X is read.
    check_param_validation(type(estimator).__name__, estimator)


@pytest.mark.parametrize("estimator_class", BOTH)
@pytest.mark.parametrize("n_jobs", [None, 2])
def test_an_invalid_thread_setting_is_refused_before_any_call(monkeypatch, estimator_class, n_jobs):
    monkeypatch.setenv("DT_NUM_THREADS", "two")
    counted = Counted()
    with pytest.raises(ValueError, match="^DT_NUM_THREADS is 'two'; expected a positive whole"):
        estimator_class([(counted.accessor, counted.distance)], n_jobs=n_jobs).fit(RECORDS, LABELS)
    assert counted.calls == 0


def tree_arrays(model):
    trees = [e.tree_ for e in model.estimators_] if hasattr(model, "estimators_") else [model.tree_]
    return [{name: getattr(tree, name).tolist() for name in NODE_ARRAYS} for tree in trees]


@pytest.mark.parametrize("estimator_class", BOTH)
def test_counts_beyond_any_tree_are_no_limit(estimator_class):
    forest = {"n_estimators": 3, "random_state": 0} if estimator_class is DTForestClassifier else {}

    def fit(**parameters):
        return estimator_class([(None, gap)], **forest, **parameters).fit(RECORDS, LABELS)

    assert tree_arrays(fit(max_depth=2**70)) == tree_arrays(fit())
    for unsplit in (fit(min_samples_split=2**70), fit(min_samples_leaf=2**70)):
        assert {len(tree["n_children"]) for tree in tree_arrays(unsplit)} == {1}
