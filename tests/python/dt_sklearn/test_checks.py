"""scikit-learn's estimator checks, on records that are rows of numbers."""

import numpy as np
import pytest

pytest.importorskip("sklearn")

from sklearn.utils.estimator_checks import parametrize_with_checks

from dt_sklearn import DTClassifier, DTForestClassifier, DTForestRegressor, DTRegressor


def euclidean(row_a, row_b):
    """Distance between two rows of numbers; module-level so that it pickles."""
    return float(np.sqrt(np.sum((np.asarray(row_a, float) - np.asarray(row_b, float)) ** 2)))


RECORDS_HAVE_NO_FEATURES = "records are opaque objects, not rows of features: no n_features_in_"

# Checks that cannot apply, by estimator kind.
NOT_APPLICABLE = {
    "any": {
        "check_n_features_in": RECORDS_HAVE_NO_FEATURES,
        "check_n_features_in_after_fitting": RECORDS_HAVE_NO_FEATURES,
        "check_class_weight_classifiers": (
            "trees grown until their leaves are pure answer each leaf's class whatever the "
            "class weights; scikit-learn's own trees pass it only through "
            "min_weight_fraction_leaf, which these estimators do not have"
        ),
        "check_estimators_empty_data_messages": (
            "an array of shape (12, 0) is 12 empty records (or, precomputed, a "
            "non-square matrix, refused with its shape), not a lack of features"
        ),
    },
    "records": {
        "check_estimators_nan_inf": (
            "records are opaque: an inf inside one reaches the user's distance, which "
            "here warns (an error under this suite's filters) before it returns NaN"
        ),
        "check_fit1d": "a 1-D array is a sequence of scalar records",
        "check_fit2d_predict1d": "a 1-D array is a sequence of scalar records",
    },
    "forest": {
        "check_sample_weight_equivalence_on_dense_data": (
            "the bootstrap draws records, so repeating a record changes every tree's sample "
            "(as for scikit-learn's forests); each tree is tested as DTClassifier or "
            "DTRegressor"
        ),
    },
    "precomputed": {
        # The checks build X as a linear kernel, larger for closer rows, where
        # this estimator reads distances: its trees are poor.
        "check_classifiers_train": "a linear kernel as distances: no accuracy floor applies",
        "check_regressors_train": "a linear kernel as distances: no R² floor applies",
        "check_classifiers_one_label_sample_weights": (
            "its X is a random square array, not symmetric, so not distances: refused as such"
        ),
    },
}


def check_name(check):
    return getattr(check, "func", check).__name__


@parametrize_with_checks(
    [
        DTClassifier([(None, euclidean)]),
        DTClassifier("precomputed"),
        DTForestClassifier([(None, euclidean)], n_estimators=5),
        DTForestClassifier("precomputed", n_estimators=5),
        DTRegressor([(None, euclidean)]),
        DTRegressor("precomputed"),
        DTForestRegressor([(None, euclidean)], n_estimators=5),
        DTForestRegressor("precomputed", n_estimators=5),
    ]
)
def test_scikit_learn_conventions(estimator, check):
    kind = "precomputed" if estimator.dimensions == "precomputed" else "records"
    name = check_name(check)
    forest = "forest" if isinstance(estimator, (DTForestClassifier, DTForestRegressor)) else "tree"
    reason = (
        NOT_APPLICABLE["any"].get(name)
        or NOT_APPLICABLE[kind].get(name)
        or NOT_APPLICABLE.get(forest, {}).get(name)
    )
    if reason:
        pytest.skip(reason)
    check(estimator)
