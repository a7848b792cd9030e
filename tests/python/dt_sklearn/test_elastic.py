"""The ready time-series dimensions over aeon's elastic distances."""

import pickle

import numpy as np
import pytest

from dt_sklearn import DTForestClassifier, ElasticDistance, elastic_dimensions

pytest.importorskip("sklearn")
distances = pytest.importorskip("aeon.distances")
slope_derivative_2d = pytest.importorskip("aeon.utils.numba.general").slope_derivative_2d


def waves(n_channels=1, lengths=(30,) * 8, seed=0):
    """Two classes of noisy waves, one (n_channels, length) array per series."""
    rng = np.random.default_rng(seed)
    series = []
    for i, length in enumerate(lengths):
        t = np.linspace(0, 2 * np.pi, length)
        shape = np.sin(t) if i % 2 == 0 else np.sign(np.sin(t))
        series.append(shape + rng.normal(0, 0.3, (n_channels, length)))
    return series, np.arange(len(lengths)) % 2


LAYOUTS = {
    "univariate 2-D array": lambda: np.stack([s[0] for s in waves()[0]]),
    "multivariate 3-D array": lambda: np.stack(waves(n_channels=3)[0]),
    "unequal lengths": lambda: waves(n_channels=2, lengths=(30, 25, 34, 28, 30, 31))[0],
}


def family(dimensions, measure, derivative):
    return [
        d.function
        for _, d in dimensions
        if d.function.measure == measure and d.function.derivative == derivative
    ]


@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_families_grids_and_weights(layout):
    X = LAYOUTS[layout]()
    dimensions, weights = elastic_dimensions(X, n_values=4)
    assert len(dimensions) == len(weights) == 2 * (4 + 4 + 16)
    assert all(accessor is None for accessor, _ in dimensions)
    for derivative in (False, True):
        series = [np.atleast_2d(np.asarray(s, dtype=float)) for s in X]
        if derivative:
            series = [slope_derivative_2d(s) for s in series]
        values = np.concatenate([s.ravel() for s in series])
        sigma = values.std() * np.sqrt(series[0].shape[0])
        dtw = family(dimensions, "dtw", derivative)
        assert [d.window for d in dtw] == pytest.approx([0, 1 / 12, 1 / 6, 1 / 4])
        penalties = [d.warp_penalty for d in family(dimensions, "adtw", derivative)]
        assert penalties[0] == 0 and np.all(np.diff(penalties) > 0)
        assert penalties[2] / penalties[3] == pytest.approx((2 / 3) ** 5)
        lcss = family(dimensions, "lcss", derivative)
        assert sorted({d.window for d in lcss}) == pytest.approx([0, 1 / 12, 1 / 6, 1 / 4])
        assert sorted({d.epsilon for d in lcss}) == pytest.approx(np.linspace(sigma / 5, sigma, 4))
    # A family is drawn uniformly, then a point of its grid.
    assert weights.sum() == pytest.approx(1)
    shares = {}
    for (_, d), weight in zip(dimensions, weights):
        key = (d.function.measure, d.function.derivative)
        shares.setdefault(key, []).append(weight)
    assert all(sum(w) == pytest.approx(1 / 6) and np.ptp(w) == 0 for w in shares.values())


def test_the_penalty_scale_is_the_mean_squared_distance_between_series():
    X = np.stack([s[0] for s in waves()[0]])
    pairs = [((a - b) ** 2).sum() for i, a in enumerate(X) for b in X[i + 1 :]]
    dimensions, _ = elastic_dimensions(X, measures=["adtw"], derivatives=False, n_values=2)
    assert [d.function.warp_penalty for _, d in dimensions] == pytest.approx([0, np.mean(pairs)])


@pytest.mark.parametrize(
    ("measures", "derivatives", "expected"),
    [(["dtw"], False, 5), (["lcss", "dtw"], True, 60), (["adtw", "adtw"], False, 5)],
)
def test_measures_can_be_chosen(measures, derivatives, expected):
    dimensions, weights = elastic_dimensions(
        LAYOUTS["univariate 2-D array"](), measures=measures, derivatives=derivatives
    )
    assert len(dimensions) == expected and weights.sum() == pytest.approx(1)


def aeon_pair(distance, x, y):
    """aeon's own per-pair distance with the same parameters."""
    x, y = np.atleast_2d(x), np.atleast_2d(y)
    parameters = {
        name: getattr(distance, name)
        for name in ("window", "epsilon", "warp_penalty")
        if getattr(distance, name) is not None
    }
    if distance.derivative and distance.measure == "dtw":
        return distances.ddtw_distance(x, y, **parameters)
    if distance.derivative:
        x, y = slope_derivative_2d(x), slope_derivative_2d(y)
    return getattr(distances, f"{distance.measure}_distance")(x, y, **parameters)


@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_a_block_equals_aeons_distance_pair_by_pair(layout):
    X = list(LAYOUTS[layout]())
    dimensions, _ = elastic_dimensions(X, n_values=3)
    # One dimension per family, with a window inside (0, 1) where it has one.
    picked = {}
    for _, d in dimensions:
        key = (d.function.measure, d.function.derivative)
        if d.function.window != 0 and (d.function.warp_penalty or 1) > 0:
            picked.setdefault(key, d.function)
    assert len(picked) == 6
    # Rows of unequal lengths against one column, as prediction asks.
    for rows, columns in ((X[:3], X[2:]), (X, X[2:3])):
        for distance in picked.values():
            block = distance(rows, columns)
            expected = [[aeon_pair(distance, a, b) for b in columns] for a in rows]
            assert block.shape == (len(rows), len(columns))
            assert np.allclose(block, expected, rtol=1e-12, atol=0), distance


def test_dimensions_and_a_fitted_forest_pickle():
    series, labels = waves(n_channels=2, lengths=(30, 26, 33, 29, 30, 27, 31, 28))
    dimensions, _ = elastic_dimensions(series, n_values=2)
    assert pickle.loads(pickle.dumps(dimensions)) == dimensions
    forest = DTForestClassifier(dimensions, n_estimators=5, random_state=0).fit(series, labels)
    assert forest.score(series, labels) == 1.0
    loaded = pickle.loads(pickle.dumps(forest))
    assert np.array_equal(loaded.predict_proba(series), forest.predict_proba(series))


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda X: elastic_dimensions(X, measures=["erp"]), r"measures \['erp'\]"),
        (lambda X: elastic_dimensions(X, n_values=1), "n_values=1; expected an int of 2"),
        (
            lambda X: elastic_dimensions([X[0], np.stack([X[1], X[1]])]),
            r"the series have \[1, 2\] channels",
        ),
        (lambda X: elastic_dimensions(X[:, :2]), r"X\[0\] has 2 point\(s\); its derivative"),
        (lambda X: elastic_dimensions(X[:, :, None, None]), "X has shape"),
        (lambda X: ElasticDistance("dtw", epsilon=0.1), "dtw takes no epsilon"),
        (lambda X: ElasticDistance("lcss", n_jobs=0), "n_jobs=0"),
        (
            lambda X: ElasticDistance("dtw")([X[0]], [np.ones((2, 2, 2))]),
            r"dtw: series_b\[0\] has shape \(2, 2, 2\)",
        ),
    ],
)
def test_what_cannot_be_measured_is_refused(call, message):
    with pytest.raises(ValueError, match=message):
        call(LAYOUTS["univariate 2-D array"]())
