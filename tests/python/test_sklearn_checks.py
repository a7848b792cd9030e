"""scikit-learn's estimator checks, on records that are rows of numbers."""

import numpy as np
import pytest

pytest.importorskip("sklearn")

from dt_sklearn import DTClassifier
from sklearn.utils.estimator_checks import parametrize_with_checks


def euclidean(row_a, row_b):
    """Distance between two rows of numbers; module-level so that it pickles."""
    return float(np.sqrt(np.sum((np.asarray(row_a, float) - np.asarray(row_b, float)) ** 2)))


RECORDS_HAVE_NO_FEATURES = "records are opaque objects, not rows of features: no n_features_in_"

# Checks that cannot apply, by estimator kind. Skipped rather than marked as
# expected failures: some of them pass or fail by the draw of a counting leaf.
NOT_APPLICABLE = {
    "any": {
        "check_n_features_in": RECORDS_HAVE_NO_FEATURES,
        "check_n_features_in_after_fitting": RECORDS_HAVE_NO_FEATURES,
        "check_estimators_empty_data_messages": (
            "an array of shape (12, 0) is 12 empty records (or, precomputed, a "
            "non-square matrix, refused with its shape), not a lack of features"
        ),
        "check_fit_idempotent": (
            "a leaf that holds several classes answers at random (dt.DT draws from "
            "a generator seeded by the system), so two fits may predict differently"
        ),
        "check_supervised_y_2d": (
            "compares the predictions of two fits: counting leaves answer at random"
        ),
    },
    "records": {
        "check_estimators_nan_inf": (
            "records are opaque: a NaN inside one reaches the user's distance, and a "
            "non-finite distance raises dt.DT's RuntimeError"
        ),
        "check_fit1d": "a 1-D array is a sequence of scalar records",
        "check_fit2d_predict1d": "a 1-D array is a sequence of scalar records",
    },
    "precomputed": {
        # The checks build X as a linear kernel, larger for closer rows, where
        # this estimator reads distances: its trees are poor and hold counting
        # leaves.
        "check_classifiers_train": "a linear kernel as distances: no accuracy floor applies",
        "check_classifier_data_not_an_array": (
            "compares the predictions of two fits on a linear kernel taken as "
            "distances, whose counting leaves answer at random"
        ),
    },
}


def check_name(check):
    return getattr(check, "func", check).__name__


@parametrize_with_checks([DTClassifier([(None, euclidean)]), DTClassifier("precomputed")])
def test_scikit_learn_conventions(estimator, check):
    kind = "precomputed" if estimator.dimensions == "precomputed" else "records"
    name = check_name(check)
    reason = NOT_APPLICABLE["any"].get(name) or NOT_APPLICABLE[kind].get(name)
    if reason:
        pytest.skip(reason)
    check(estimator)
