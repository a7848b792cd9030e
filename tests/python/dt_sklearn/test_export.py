"""export_text and plot_tree: what they show of a fitted tree, and what they refuse."""

import functools
import re
import sys
from collections import Counter
from operator import itemgetter

import numpy as np
import pytest
import sklearn_data
from sklearn_data import gap, plane_matrices

pytest.importorskip("sklearn")

from sklearn.exceptions import NotFittedError

from dt_sklearn import DTClassifier, DTForestClassifier, DTRegressor, export_text, plot_tree
from dt_sklearn._export import short_text


def along(axis):
    return lambda point: point[axis]


# Six points in the plane, three classes of two. Along x only two values
# exist for three clusters, so the root's third cluster (a second medoid at
# x = 5, whose ties go to the first) gets no record; the same along y below
# the x = 0 child. Every cluster of two records is a leaf: fewer records than
# classes.
POINTS = [(0, 0), (0, 1), (0, 0), (0, 1), (5, 0), (5, 1)]
INSECTS = ["ant", "bee", "cat", "ant", "bee", "cat"]
PLANE = [(along(0), gap), (along(1), gap)]

# Ties go to the first class, as predict does: [0.50, 0.00, 0.50] is "ant",
# [0.00, 0.50, 0.50] "bee". A leaf no record reached answers its parent's
# shares: "ant" under both parents. Each medoid shows its value along its
# parent's dimension and its position: (0, 0) is record 0 at the root and 2
# at the empty leaf; (0, 1), (5, 1), (5, 0) are 3, 5, 4.
FIXTURE_TEXT = """\
|--- nearest by x: 0 (training record 0)
|   |--- nearest by y: 0 (training record 0)
|   |   |--- class: ant, samples: 2, shares: [0.50, 0.00, 0.50]
|   |--- nearest by y: 1 (training record 3)
|   |   |--- class: ant, samples: 2, shares: [0.50, 0.50, 0.00]
|   |--- nearest by y: 0 (training record 2)
|   |   |--- class: ant, samples: 0, no training record reached this leaf: its parent's shares [0.50, 0.25, 0.25]
|--- nearest by x: 5 (training record 5)
|   |--- class: bee, samples: 2, shares: [0.00, 0.50, 0.50]
|--- nearest by x: 5 (training record 4)
|   |--- class: ant, samples: 0, no training record reached this leaf: its parent's shares [0.33, 0.33, 0.33]
"""


@pytest.fixture(scope="module")
def insects():
    return DTClassifier(PLANE).fit(POINTS, INSECTS)


@pytest.fixture(scope="module")
def precomputed_insects():
    return DTClassifier("precomputed").fit(plane_matrices(POINTS, POINTS), INSECTS)


# The text shows the records: Python floats, whose repr is the plain number.
noisy_points = functools.partial(sklearn_data.noisy_points, python_floats=True)


def test_export_text_of_a_hand_checked_tree(insects):
    assert insects.predict(POINTS).tolist() == ["ant"] * 4 + ["bee"] * 2
    assert export_text(insects, dimension_names=["x", "y"]) == FIXTURE_TEXT


def test_each_leaf_line_is_what_its_training_records_say():
    # Leaves found by apply and labels alone, not by the tree's arrays: one
    # line per reached leaf, with predict's class and the labels' counts.
    records, labels = noisy_points(200, 3)
    model = DTClassifier(PLANE, entropy_threshold=0.8).fit(records, labels)
    leaves = model.apply(records)
    predicted = model.predict(records)
    expected = Counter()
    for leaf in np.unique(leaves):
        reaching = np.flatnonzero(leaves == leaf)
        counts = Counter(labels[i] for i in reaching)
        expected[
            f"class: {predicted[reaching[0]]}, samples: {len(reaching)}, "
            f"counts: [{', '.join(str(counts[label]) for label in model.classes_)}]"
        ] += 1
    text = export_text(model, max_depth=model.get_depth(), show_weights=True)
    lines = text.splitlines()
    leaf_lines = [line.split("|--- ")[-1] for line in lines if "class: " in line]
    reached = Counter(line for line in leaf_lines if "no training record" not in line)
    assert reached == expected
    assert len(leaf_lines) == model.get_n_leaves()
    assert sum("nearest by" in line for line in lines) == model.tree_.node_count - 1


@pytest.mark.parametrize(
    ("options", "expected"),
    [
        (
            {},
            "|--- nearest by dimension 0: 0 (training record 0)\n"
            "|   |--- nearest by dimension 1: 0 (training record 0)\n",
        ),
        (
            {"class_names": ["Ant", "Bee", "Cat"]},
            "|   |--- class: Bee, samples: 2, shares: [0.00, 0.50, 0.50]\n",
        ),
        # Counts at a reached leaf; an empty one still shows what it answers.
        ({"show_weights": True}, "|   |--- class: bee, samples: 2, counts: [0, 1, 1]\n"),
        ({"show_weights": True}, "reached this leaf: its parent's shares [0.33, 0.33, 0.33]\n"),
        ({"decimals": 3}, "its parent's shares [0.333, 0.333, 0.333]\n"),
        ({"spacing": 1}, "|- nearest by dimension 0: 0 (training record 0)\n| |- nearest by"),
        ({"spacing": 5}, "|     |     |----- class: ant, samples: 2"),
        # record_repr names the record after its position; value_repr shows
        # the value, told its dimension.
        (
            {"record_repr": lambda point: f"x={point[0]},\ny={point[1]}"},
            "|--- nearest by dimension 0: 5 (training record 5: x=5, y=1)\n",
        ),
        (
            {"value_repr": lambda value, dimension: f"{'xy'[dimension]}={value}"},
            "|   |--- nearest by dimension 1: y=1 (training record 3)\n",
        ),
        (
            {"value_repr": lambda value, dimension: f"{'xy'[dimension]}={value}"},
            "|--- nearest by dimension 0: x=5 (training record 4)\n",
        ),
    ],
)
def test_export_text_options(insects, options, expected):
    assert expected in export_text(insects, **options)


def test_precomputed_medoids_are_named_by_their_training_index(precomputed_insects):
    # The same tree as from the records, medoid for medoid: only their
    # positions are kept, and record_repr is given the position.
    text = export_text(precomputed_insects, dimension_names=["x", "y"])
    assert text == re.sub(r"\d+ \((training record \d+)\)", r"\1", FIXTURE_TEXT)
    names = ["first", "second", "third", "fourth", "fifth", "sixth"]
    shown = export_text(
        precomputed_insects, record_repr=names.__getitem__, value_repr=lambda *_: "never"
    )
    assert "|--- nearest by dimension 0: training record 5: sixth\n" in shown
    assert "never" not in shown


FIXTURE_AT_DEPTH_1 = """\
|--- nearest by x: 0 (training record 0)
|   |--- truncated branch of 3 nodes
|--- nearest by x: 5 (training record 5)
|   |--- class: bee, samples: 2, shares: [0.00, 0.50, 0.50]
|--- nearest by x: 5 (training record 4)
|   |--- class: ant, samples: 0, no training record reached this leaf: its parent's shares [0.33, 0.33, 0.33]
"""


@pytest.mark.parametrize(
    ("max_depth", "expected"),
    [(0, "|--- truncated branch of 6 nodes\n"), (1, FIXTURE_AT_DEPTH_1), (2, FIXTURE_TEXT)],
)
def test_max_depth_cuts_deeper_nodes_and_counts_them(insects, max_depth, expected):
    assert export_text(insects, dimension_names=["x", "y"], max_depth=max_depth) == expected


def test_max_depth_shows_every_node_or_counts_it():
    records, labels = noisy_points(200, 4)
    model = DTClassifier(PLANE).fit(records, labels)
    assert model.get_depth() > 4
    lines = export_text(model, max_depth=3).splitlines()
    cut = [int(line.split()[-2]) for line in lines if "truncated branch of" in line]
    shown = sum("nearest by" in line for line in lines) + 1
    assert cut and shown + sum(cut) == model.tree_.node_count
    # Lines of nodes at depths 1 to 3, then a line below those cut at depth 3.
    assert max(line.index("|---") for line in lines) == 4 * (4 - 1)


def test_a_tree_that_is_only_its_root(pyplot):
    model = DTClassifier([(None, gap)], min_samples_split=10).fit([1.0, 2.0, 3.0], ["x", "y", "y"])
    assert model.tree_.node_count == 1
    assert export_text(model) == "|--- class: y, samples: 3, shares: [0.33, 0.67]\n"
    assert box_texts(plot_tree(model)) == ["samples = 3\nshares = [0.33, 0.67]\nclass = y"]


def test_each_medoid_shows_its_value_along_the_split_dimension_and_its_position():
    # One dimension per column, as on tabular data: the classes differ only
    # in column 2, so every split is along it, and a medoid's line shows its
    # value there, not its whole row.
    rows = np.array(
        [[12.07, 13.44, 0.07393], [11.5, 14.1, 0.0701], [12.9, 13.0, 0.1813], [12.2, 13.9, 0.1877]]
    )
    columns = [(itemgetter(column), gap) for column in range(3)]
    model = DTClassifier(columns).fit(list(rows), ["benign", "benign", "malignant", "malignant"])
    assert export_text(model, dimension_names=["radius", "texture", "concave points"]) == (
        "|--- nearest by concave points: 0.07393 (training record 0)\n"
        "|   |--- class: benign, samples: 2, shares: [1.00, 0.00]\n"
        "|--- nearest by concave points: 0.1877 (training record 3)\n"
        "|   |--- class: malignant, samples: 2, shares: [0.00, 1.00]\n"
    )


def test_a_forest_tree_shows_its_own_sample_and_dimensions():
    # Positions within the tree's sample and dimensions within its draw, as
    # its tree_ numbers them; the values are the forest's records' own.
    records, labels = noisy_points(60, 5)
    forest = DTForestClassifier(
        PLANE,
        n_estimators=4,
        max_dimensions=1,
        dimension_sampling="tree",
        max_depth=2,
        random_state=0,
    ).fit(records, labels)
    for tree, sample, drawn in zip(
        forest.estimators_, forest.estimators_samples_, forest.estimators_dimensions_
    ):
        calls = []

        def value_repr(value, dimension, calls=calls):
            calls.append((value, dimension))
            return f"<{value}>"

        lines = export_text(
            tree, value_repr=value_repr, record_repr=lambda record: f"{record}"
        ).splitlines()
        medoid = tree.tree_.medoid
        record = [records[sample[medoid[node]]] for node in range(1, tree.tree_.node_count)]
        axis = int(drawn[0])
        assert calls == [(point[axis], 0) for point in record]
        shown = [line.split(": ", 1)[1] for line in lines if "nearest by" in line]
        assert Counter(shown) == Counter(
            f"<{point[axis]}> (training record {medoid[node]}: {point})"
            for node, point in enumerate(record, start=1)
        )


@pytest.mark.parametrize(
    ("value", "shown"),
    [
        (0.07393, "0.07393"),
        (np.float64(12.0712), "12.07"),
        (123456.7, "1.235e+05"),
        (np.int64(31), "31"),
        (np.True_, "True"),
        (np.str_("cat"), "'cat'"),
        ("Johnathan" * 4, "'JohnathanJohnathanJohnatha..."),
        (np.array([12.07, 13.44, 0.07393]), "[12.07, 13.44, 0.07393]"),
        (np.arange(1000.0), "[0, 1, 2, 3, 4, 5, 6, 7, ...]"),
        (np.array([[0.5, 1.5], [2.5, 3.5]]), "[[0.5, 1.5], [2.5, 3.5]]"),
        ([("a", 1), ("b", 2)], "[('a', 1), ('b', 2)]"),
        ((1.0,), "(1,)"),
        ({"name": "Jon", "age": 30}, "{'name': 'Jon', 'age': 30}"),
        (Counter("mississippi"), "Counter({'i': 4, 's': 4, 'p..."),
    ],
)
def test_values_are_shown_short_on_one_line(value, shown):
    assert short_text(value) == shown
    assert len(shown) <= 30


def test_a_multi_line_repr_is_one_line():
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame({"name": ["Johnathan", "Mary"], "age": [31, 52]})
    model = DTClassifier([(None, lambda a, b: gap(a["age"], b["age"]))]).fit(frame, ["j", "m"])
    medoids = [line for line in export_text(model).splitlines() if "nearest by" in line]
    assert medoids[0] == (
        "|--- nearest by dimension 0: name Johnathan age 31 Name:... (training record 0)"
    )


@pytest.mark.parametrize(
    ("options", "error", "message"),
    [
        (
            {"dimension_names": ["x", "y", "z"]},
            ValueError,
            (
                "^dimension_names has 3 names, but the model has 2 dimensions: give one name per "
                "dimension$"
            ),
        ),
        (
            {"dimension_names": "xy"},
            TypeError,
            "dimension_names must be a sequence of 2 names, got the string 'xy'",
        ),
        (
            {"class_names": ["ant", "bee"]},
            ValueError,
            "class_names has 2 names, but the model has 3 classes",
        ),
        ({"max_depth": -1}, ValueError, r"max_depth must be an int >= 0, got -1"),
        ({"max_depth": None}, ValueError, r"max_depth must be an int >= 0, got None"),
        ({"spacing": 0}, ValueError, r"spacing must be an int >= 1, got 0"),
        ({"decimals": 1.5}, ValueError, r"decimals must be an int >= 0, got 1.5"),
        ({"record_repr": "repr"}, TypeError, "record_repr must be callable or None, got str"),
        (
            {"value_repr": lambda value, dimension: value},
            TypeError,
            r"value_repr must return a str, got int for the value of training record 0 along "
            r"dimension 0",
        ),
        (
            {"record_repr": lambda point: point[0]},
            TypeError,
            r"record_repr must return a str, got int for training record 0",
        ),
    ],
)
def test_export_text_refuses_bad_options(insects, options, error, message):
    with pytest.raises(error, match=message):
        export_text(insects, **options)


def test_an_unfitted_model_is_refused():
    with pytest.raises(NotFittedError):
        export_text(DTClassifier(PLANE))


@pytest.fixture
def pyplot():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    yield plt
    plt.close("all")


def box_texts(annotations):
    return [annotation.get_text() for annotation in annotations]


def extents(annotations):
    """The drawn boxes and labels, in display pixels."""
    figure = annotations[0].figure
    renderer = figure.canvas.get_renderer()
    figure.draw(renderer)
    return [annotation.get_bbox_patch().get_window_extent(renderer) for annotation in annotations]


def test_plot_tree_draws_a_box_per_node_and_labels_each_arrow(pyplot, insects, tmp_path):
    annotations = plot_tree(insects, dimension_names=["x", "y"])
    boxes, labels = annotations[:7], annotations[7:]
    assert box_texts(boxes)[:2] == [
        "split by x\nsamples = 6\nshares = [0.33, 0.33, 0.33]\nclass = ant",
        "split by y\nsamples = 4\nshares = [0.50, 0.25, 0.25]\nclass = ant",
    ]
    assert box_texts(boxes)[2:4] == [
        "samples = 2\nshares = [0.00, 0.50, 0.50]\nclass = bee",
        "samples = 0\nparent's shares = [0.33, 0.33, 0.33]\nclass = ant",
    ]
    # The medoids of the nodes 1 to 6, as export_text shows them.
    assert box_texts(labels) == [
        "0\ntraining record 0",
        "5\ntraining record 5",
        "5\ntraining record 4",
        "0\ntraining record 0",
        "1\ntraining record 3",
        "0\ntraining record 2",
    ]
    # Siblings left to right in their order, on one row per depth, each
    # parent centred over its first and last child, each label above its box.
    drawn = extents(boxes)
    x = [(extent.x0 + extent.x1) / 2 for extent in drawn]
    top = [extent.y1 for extent in drawn]
    assert x[1] < x[2] < x[3] and x[4] < x[5] < x[6]
    assert x[1] == pytest.approx((x[4] + x[6]) / 2) and x[0] == pytest.approx((x[1] + x[3]) / 2)
    rows = [top[:1], top[1:4], top[4:]]
    assert all(max(row) - min(row) < 0.5 for row in rows), "one row per depth, tops aligned"
    assert min(rows[0]) > max(rows[1]) and min(rows[1]) > max(rows[2])
    parents = insects.tree_.parents()
    for node, label in enumerate(extents(labels), start=1):
        assert label.x0 < x[node] < label.x1 and top[node] < label.y0 < top[parents[node]]
    figure = boxes[0].figure
    assert all(annotation.figure is figure for annotation in annotations)
    figure.savefig(tmp_path / "tree.png")
    assert (tmp_path / "tree.png").stat().st_size > 0


@pytest.mark.parametrize(
    ("max_depth", "first_lines"),
    [
        (0, ["split by dimension 0", "(... 6 nodes)"]),
        (
            1,
            [
                "split by dimension 0",
                "split by dimension 1",
                "(... 3 nodes)",
                "samples = 2",
                "samples = 0",
                "0",
                "5",
                "5",
            ],
        ),
    ],
)
def test_plot_tree_max_depth_cuts_with_a_box_that_counts(pyplot, insects, max_depth, first_lines):
    # The box of a cut follows the box of the node it cuts; arrow labels come last.
    annotations = plot_tree(insects, max_depth=max_depth)
    assert [text.split("\n")[0] for text in box_texts(annotations)] == first_lines


def test_plot_tree_draws_a_precomputed_model(pyplot, precomputed_insects, tmp_path):
    figure, ax = pyplot.subplots()
    annotations = plot_tree(precomputed_insects, ax=ax, filled=True, fontsize=7)
    assert box_texts(annotations)[7:10] == [
        "training record 0",
        "training record 5",
        "training record 4",
    ]
    assert {annotation.get_fontsize() for annotation in annotations} == {7}
    assert all(annotation.axes is ax for annotation in annotations)
    figure.savefig(tmp_path / "precomputed.png")


@pytest.fixture(scope="module")
def three_classes():
    """A whole tree of 3 children per node: 61 nodes on 6 levels."""
    records, labels = noisy_points(60, 3)
    model = DTClassifier(PLANE).fit(records, labels)
    assert (model.tree_.node_count, model.get_depth()) == (61, 5)
    return model


@pytest.mark.parametrize(
    ("fixture", "options", "axes_inches"),
    [
        pytest.param("insects", {}, None, id="a small tree"),
        pytest.param("three_classes", {"max_depth": 3}, None, id="to depth 3"),
        pytest.param("three_classes", {}, None, id="a whole tree"),
        pytest.param("three_classes", {"filled": True}, (16, 8), id="in axes of 16x8 inches"),
        pytest.param("three_classes", {"max_depth": 2}, (6, 4), id="in small axes"),
        pytest.param("precomputed_insects", {}, (3, 2), id="precomputed"),
    ],
)
def test_no_box_or_label_overlaps_another_or_leaves_the_axes(
    pyplot, request, fixture, options, axes_inches
):
    model = request.getfixturevalue(fixture)
    ax = None if axes_inches is None else pyplot.subplots(figsize=axes_inches)[1]
    annotations = plot_tree(model, ax=ax, **options)
    drawn = extents(annotations)
    for first, one in enumerate(drawn):
        for other in drawn[first + 1 :]:
            assert not one.overlaps(other)
    axes = annotations[0].axes.get_window_extent()
    assert all(axes.x0 <= one.x0 and one.x1 <= axes.x1 for one in drawn)
    assert all(axes.y0 <= one.y0 and one.y1 <= axes.y1 for one in drawn)


def test_a_new_figure_grows_with_the_tree_at_one_font_size(pyplot, three_classes):
    sizes = []
    for max_depth in (1, 3, None):
        annotations = plot_tree(three_classes, max_depth=max_depth)
        sizes.append(annotations[0].figure.get_size_inches())
        assert {annotation.get_fontsize() for annotation in annotations} == {9}
    assert sizes[0][0] < sizes[1][0] < sizes[2][0] and sizes[0][1] < sizes[1][1] < sizes[2][1]


def test_filled_boxes_take_the_class_colour_as_saturated_as_the_node_is_pure(pyplot):
    from matplotlib import colormaps
    from matplotlib.colors import to_rgb

    words = ["cat", "cart", "card", "dog", "dot", "door"]
    animals = ["feline", "feline", "feline", "canine", "canine", "canine"]
    model = DTClassifier([(lambda word: word[0], lambda a, b: float(a != b))]).fit(words, animals)
    boxes = plot_tree(model, filled=True)[:3]
    faces = [to_rgb(box.get_bbox_patch().get_facecolor()) for box in boxes]
    palette = colormaps["tab10"]
    by_class = {"canine": palette(0)[:3], "feline": palette(1)[:3]}
    # The root's shares are even: white. The leaves are pure: their class's
    # colour, 0.6 of it on white.
    leaf_classes = [model.classes_[np.argmax(model.tree_.value[node])] for node in (1, 2)]
    assert faces[0] == pytest.approx((1.0, 1.0, 1.0))
    assert faces[1:] == [
        pytest.approx(0.4 + 0.6 * np.array(by_class[name])) for name in leaf_classes
    ]
    unfilled = plot_tree(model)[:3]
    assert {to_rgb(box.get_bbox_patch().get_facecolor()) for box in unfilled} == {(1.0, 1.0, 1.0)}


# The prices of six words: by first letter, then by length. The root's
# mean is 41/6, its squared error per record 62.83/6; the leaves hold 4 and
# 4, 3, 10 and 9, 11.
REGRESSION_TEXT = """\
|--- nearest by first letter: 'c' (training record 0)
|   |--- nearest by length: 4 (training record 1)
|   |   |--- value: 4.00, samples: 2, squared error: 0.00
|   |--- nearest by length: 3 (training record 0)
|   |   |--- value: 3.00, samples: 1, squared error: 0.00
|--- nearest by first letter: 'd' (training record 5)
|   |--- nearest by length: 3 (training record 3)
|   |   |--- value: 9.50, samples: 2, squared error: 0.25
|   |--- nearest by length: 4 (training record 5)
|   |   |--- value: 11.00, samples: 1, squared error: 0.00
"""


def test_a_regressor_shows_its_means_and_squared_errors(pyplot):
    from matplotlib import colormaps
    from matplotlib.colors import to_rgb

    words = ["cat", "cart", "card", "dog", "dot", "door"]
    prices = [3.0, 4.0, 4.0, 10.0, 9.0, 11.0]
    first_letter = (lambda word: word[0], lambda a, b: float(a != b))
    length = (len, lambda a, b: float(abs(a - b)))
    model = DTRegressor([first_letter, length]).fit(words, prices)
    names = ["first letter", "length"]
    assert export_text(model, dimension_names=names) == REGRESSION_TEXT
    shown = export_text(model, show_weights=True)
    assert "|   |   |--- value: 9.50, samples: 2, squared error: 0.25, weight: 2\n" in shown
    boxes = plot_tree(model, dimension_names=names, filled=True)[:7]
    assert box_texts(boxes)[:2] == [
        "split by first letter\nsamples = 6\nsquared error = 10.47\nvalue = 6.833",
        "split by length\nsamples = 3\nsquared error = 0.2222\nvalue = 3.667",
    ]
    # The smallest mean is white, the largest 0.6 of the colour on white.
    faces = [to_rgb(box.get_bbox_patch().get_facecolor()) for box in boxes]
    assert faces[4] == pytest.approx((1.0, 1.0, 1.0))
    assert faces[6] == pytest.approx(0.4 + 0.6 * np.array(colormaps["tab10"](0)[:3]))
    with pytest.raises(ValueError, match="class_names is given, but a DTRegressor has no classes"):
        export_text(model, class_names=["cheap"])


@pytest.mark.parametrize(
    ("options", "error", "message"),
    [
        (
            {"dimension_names": ["x"]},
            ValueError,
            "dimension_names has 1 name, but the model has 2 dimensions",
        ),
        ({"max_depth": -1}, ValueError, r"max_depth must be None or an int >= 0, got -1"),
        ({"fontsize": 0}, ValueError, r"fontsize must be None or a positive number, got 0"),
    ],
)
def test_plot_tree_refuses_bad_options(pyplot, insects, options, error, message):
    with pytest.raises(error, match=message):
        plot_tree(insects, **options)


def test_plot_tree_refuses_an_unfitted_model(pyplot):
    with pytest.raises(NotFittedError):
        plot_tree(DTClassifier(PLANE))


def test_plot_tree_without_matplotlib_says_what_to_install(insects, monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    with pytest.raises(
        ImportError,
        match=r"plot_tree needs matplotlib: install it, or this "
        r"package with its 'plot' extra",
    ):
        plot_tree(insects)
