"""The ready dimensions: tables by their dtypes, strings, embeddings."""

import pickle

import numpy as np
import pytest

pytest.importorskip("sklearn")
pytest.importorskip("pandas")

import pandas as pd

from dt_sklearn import DTClassifier, DTForestClassifier, cosine, tabular_dimensions


def table_with_holes():
    return pd.DataFrame(
        {
            "size": [1.0, np.nan, 3.0, 11.0, 12.0, None],
            "count": pd.array([1, 2, pd.NA, 20, 21, 22], dtype="Int64"),
            "colour": ["red", "red", None, "blue", "blue", "blue"],
            "kind": pd.Categorical(["a", "a", "a", "b", np.nan, "b"]),
            "flag": [True, True, False, False, False, False],
        }
    )


def distance_matrix(dimension, values):
    return np.asarray(dimension[1].function(values, values))


@pytest.mark.parametrize(
    ("column", "expected"),
    [
        # Range 11: gaps over it; a hole is 1 from a value and 0 from a hole.
        ("size", [[0, 1, 2 / 11, 1], [1, 0, 1, 0], [2 / 11, 1, 0, 1], [1, 0, 1, 0]]),
        ("colour", [[0, 0, 1, 1], [0, 0, 1, 1], [1, 1, 0, 1], [1, 1, 1, 0]]),
        ("kind", [[0, 0, 0, 1], [0, 0, 0, 1], [0, 0, 0, 1], [1, 1, 1, 0]]),
    ],
)
def test_each_column_is_measured_by_its_dtype_with_holes_handled(column, expected):
    table = table_with_holes()
    dimensions = dict(zip(table.columns, tabular_dimensions(table)))
    rows = [0, 1, 2, 5] if column == "size" else [0, 1, 2, 3]
    values = [dimensions[column][0](table.iloc[i]) for i in rows]
    assert np.allclose(distance_matrix(dimensions[column], values), expected)


def test_a_table_with_missing_values_fits_pickles_and_predicts():
    table = table_with_holes()
    labels = [0, 0, 0, 1, 1, 1]
    model = DTClassifier(tabular_dimensions(table)).fit(table, labels)
    assert model.predict(table).tolist() == labels
    loaded = pickle.loads(pickle.dumps(model))
    assert np.array_equal(loaded.predict_proba(table), model.predict_proba(table))


def test_integer_columns_with_pd_na_are_numeric():
    table = table_with_holes()
    count = dict(zip(table.columns, tabular_dimensions(table)))["count"]
    assert np.allclose(
        distance_matrix(count, [1, pd.NA, 21]), [[0, 1, 20 / 21], [1, 0, 1], [20 / 21, 1, 0]]
    )


@pytest.mark.parametrize(
    ("table", "numeric"),
    [
        (np.array([[0.0, 5.0], [1.0, np.nan], [4.0, 7.0]]), [True, True]),
        ([[0.5, "x", True], [None, "y", False], [2.5, None, True]], [True, False, False]),
    ],
    ids=["float array", "rows of mixed types"],
)
def test_arrays_and_rows_are_read_by_position(table, numeric):
    dimensions = tabular_dimensions(table)
    assert [type(d[1].function).__name__ == "NumericGap" for d in dimensions] == numeric
    forest = DTForestClassifier(dimensions, n_estimators=5, random_state=0)
    assert forest.fit(table, [0, 0, 1]).predict(table).shape == (3,)


@pytest.mark.parametrize(
    ("table", "message"),
    [
        (pd.DataFrame(index=range(3)), "the table has no column"),
        ([1.0, 2.0], r"expected a DataFrame or a 2-D table, got 1 dimension"),
        (pd.DataFrame({"x": [1.0, np.inf]}), "column 'x' holds an infinite value"),
    ],
)
def test_tables_that_cannot_be_measured_are_refused(table, message):
    with pytest.raises(ValueError, match=message):
        tabular_dimensions(table)


def test_string_distances_by_rapidfuzz():
    pytest.importorskip("rapidfuzz")
    from dt_sklearn import jaro_winkler, levenshtein

    words = ["kitten", "sitting", "kitten"]
    assert levenshtein.function(words, words[:2]).tolist() == [[0, 3], [3, 0], [0, 3]]
    similar = jaro_winkler.function(["martha"], ["marhta", "martha", "xyz"])
    assert similar[0, 1] == 0.0 and 0 < similar[0, 0] < 0.1 and similar[0, 2] == 1.0


def test_cosine_distances_between_vectors():
    vectors = [np.array([1.0, 0.0]), np.array([0.0, 3.0]), np.array([-2.0, 0.0]), np.zeros(2)]
    found = cosine.function(vectors, vectors)
    assert np.allclose(found, [[0, 1, 2, 1], [1, 0, 1, 1], [2, 1, 0, 1], [1, 1, 1, 0]]), found
    with pytest.raises(ValueError, match="vectors of lengths 2 and 3"):
        cosine.function(vectors, [np.ones(3)])
