"""export_text and plot_tree: what they show of a fitted tree, and what they refuse."""

import functools
import sys
from collections import Counter

import numpy as np
import pytest
import sklearn_data
from sklearn_data import gap, plane_matrices

pytest.importorskip("sklearn")

from sklearn.exceptions import NotFittedError

from dt_sklearn import DTClassifier, export_text, plot_tree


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
# shares: "ant" under both parents.
FIXTURE_TEXT = """\
|--- nearest by x: (0, 0)
|   |--- nearest by y: (0, 0)
|   |   |--- class: ant, samples: 2, shares: [0.50, 0.00, 0.50]
|   |--- nearest by y: (0, 1)
|   |   |--- class: ant, samples: 2, shares: [0.50, 0.50, 0.00]
|   |--- nearest by y: (0, 0)
|   |   |--- class: ant, samples: 0, no training record reached this leaf: its parent's shares [0.50, 0.25, 0.25]
|--- nearest by x: (5, 1)
|   |--- class: bee, samples: 2, shares: [0.00, 0.50, 0.50]
|--- nearest by x: (5, 0)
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
        ({}, "|--- nearest by dimension 0: (0, 0)\n|   |--- nearest by dimension 1: (0, 0)\n"),
        (
            {"class_names": ["Ant", "Bee", "Cat"]},
            "|   |--- class: Bee, samples: 2, shares: [0.00, 0.50, 0.50]\n",
        ),
        # Counts at a reached leaf; an empty one still shows what it answers.
        ({"show_weights": True}, "|   |--- class: bee, samples: 2, counts: [0, 1, 1]\n"),
        ({"show_weights": True}, "reached this leaf: its parent's shares [0.33, 0.33, 0.33]\n"),
        ({"decimals": 3}, "its parent's shares [0.333, 0.333, 0.333]\n"),
        ({"spacing": 1}, "|- nearest by dimension 0: (0, 0)\n| |- nearest by dimension 1"),
        ({"spacing": 5}, "|     |     |----- class: ant, samples: 2"),
        (
            {"record_repr": lambda point: f"x={point[0]}, y={point[1]}"},
            "|--- nearest by dimension 0: x=5, y=1\n",
        ),
    ],
)
def test_export_text_options(insects, options, expected):
    assert expected in export_text(insects, **options)


def test_precomputed_medoids_are_named_by_their_training_index(insects, precomputed_insects):
    # The same tree as from the records: (0, 0) is training record 0 at the
    # root and record 2 at the empty leaf; (0, 1), (5, 1), (5, 0) are 3, 5, 4.
    text = export_text(precomputed_insects, dimension_names=["x", "y"])
    numbered = FIXTURE_TEXT
    for shown, index in [("(0, 1)", 3), ("(5, 1)", 5), ("(5, 0)", 4)]:
        numbered = numbered.replace(shown, f"training record {index}")
    numbered = numbered.replace("(0, 0)", "training record 0", 2).replace(
        "(0, 0)", "training record 2"
    )
    assert text == numbered
    names = ["first", "second", "third", "fourth", "fifth", "sixth"]
    named = export_text(precomputed_insects, record_repr=names.__getitem__)
    assert "|--- nearest by dimension 0: sixth\n" in named


FIXTURE_AT_DEPTH_1 = """\
|--- nearest by x: (0, 0)
|   |--- truncated branch of 3 nodes
|--- nearest by x: (5, 1)
|   |--- class: bee, samples: 2, shares: [0.00, 0.50, 0.50]
|--- nearest by x: (5, 0)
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


def test_long_and_multi_line_reprs_are_cut_to_one_short_line():
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame(
        {"name": ["Johnathan", "Jon", "Mary", "Marianne"], "age": [31, 30, 52, 50]}
    )
    model = DTClassifier([(lambda row: row["age"], gap)]).fit(frame, ["j", "j", "m", "m"])
    medoids = [
        line.split(": ", 1)[1] for line in export_text(model).splitlines() if "nearest by" in line
    ]
    # A row's repr is several lines: it shows on one, cut to 30 characters.
    assert len(medoids) == 2
    assert all(
        len(text) == 30 and text.startswith("name ") and text.endswith("...") for text in medoids
    )
    words = DTClassifier([(len, gap)]).fit(["Johnathan", "Jo"], ["long", "short"])
    assert "nearest by dimension 0: 'Johnathan'\n" in export_text(words)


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


def test_plot_tree_draws_a_box_per_node_and_labels_each_arrow(pyplot, insects, tmp_path):
    figure, ax = pyplot.subplots(figsize=(8, 5))
    annotations = plot_tree(insects, ax=ax, dimension_names=["x", "y"])
    boxes, labels = annotations[:7], annotations[7:]
    assert box_texts(boxes)[:2] == [
        "split by x\nsamples = 6\nshares = [0.33, 0.33, 0.33]\nclass = ant",
        "split by y\nsamples = 4\nshares = [0.50, 0.25, 0.25]\nclass = ant",
    ]
    assert box_texts(boxes)[2:4] == [
        "samples = 2\nshares = [0.00, 0.50, 0.50]\nclass = bee",
        "samples = 0\nparent's shares = [0.33, 0.33, 0.33]\nclass = ant",
    ]
    # Medoids of the nodes 1 to 6, as export_text shows them.
    assert box_texts(labels) == ["(0, 0)", "(5, 1)", "(5, 0)", "(0, 0)", "(0, 1)", "(0, 0)"]
    # Leaves spaced evenly on one row per depth, parents centred over their children.
    x = {node: box.xyann[0] for node, box in enumerate(boxes)}
    y = {node: box.xyann[1] for node, box in enumerate(boxes)}
    assert [x[4], x[5], x[6], x[2], x[3]] == pytest.approx([0.1, 0.3, 0.5, 0.7, 0.9])
    assert x[1] == pytest.approx(x[5]) and x[0] == pytest.approx((x[1] + x[3]) / 2)
    assert y[0] > y[1] == y[2] == y[3] > y[4] == y[5] == y[6]
    assert all(box.axes is ax for box in annotations)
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
                "(0, 0)",
                "(5, 1)",
                "(5, 0)",
            ],
        ),
    ],
)
def test_plot_tree_max_depth_cuts_with_a_box_that_counts(pyplot, insects, max_depth, first_lines):
    # The box of a cut follows the box of the node it cuts; arrow labels come last.
    annotations = plot_tree(insects, max_depth=max_depth)
    assert [text.split("\n")[0] for text in box_texts(annotations)] == first_lines
    assert all(0 < annotation.xyann[1] < 1 for annotation in annotations), "inside the axes"


def test_plot_tree_draws_a_precomputed_model(pyplot, precomputed_insects, tmp_path):
    figure, ax = pyplot.subplots()
    annotations = plot_tree(precomputed_insects, ax=ax, filled=True, fontsize=7)
    assert box_texts(annotations)[7:10] == [
        "training record 0",
        "training record 5",
        "training record 4",
    ]
    assert {annotation.get_fontsize() for annotation in annotations} == {7}
    figure.savefig(tmp_path / "precomputed.png")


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
    # The root's shares are even: white. The leaves are pure: their class's colour.
    leaf_classes = [model.classes_[np.argmax(model.tree_.value[node])] for node in (1, 2)]
    assert faces[0] == pytest.approx((1.0, 1.0, 1.0))
    assert faces[1:] == [pytest.approx(by_class[name]) for name in leaf_classes]
    unfilled = plot_tree(model)[:3]
    assert {to_rgb(box.get_bbox_patch().get_facecolor()) for box in unfilled} == {(1.0, 1.0, 1.0)}


@pytest.mark.parametrize(
    ("options", "error", "message"),
    [
        (
            {"dimension_names": ["x"]},
            ValueError,
            "dimension_names has 1 name, but the model has 2 dimensions",
        ),
        ({"max_depth": -1}, ValueError, r"max_depth must be None or an int >= 0, got -1"),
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
