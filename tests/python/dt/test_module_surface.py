"""The module's face: classes, signatures, constructors and argument errors."""

import math

import pytest

import dt

DT_INIT = "(self: dt.DT, entropy_threshold: float = 0, gain_threshold: float = 0) -> None"
DT_TRAIN = (
    "(self: dt.DT, payments: List[object], dimensions: List[Dimension], "
    "response: Callable[[object], int]) -> None"
)
DT_PREDICT = "(self: dt.DT, data: List[object], dimensions: List[Dimension]) -> List[int]"
DIMENSION_INIT = "(self: dt.Dimension, accessor: object, distance: object) -> None"


def test_module_exposes_only_the_two_classes():
    public = {name for name in vars(dt) if not name.startswith("__")}
    assert public == {"DT", "Dimension"}
    assert dt.__doc__ is None
    for cls in (dt.DT, dt.Dimension):
        assert cls.__module__ == "dt"
        assert cls.__qualname__ == cls.__name__
        assert cls.__doc__ is None


@pytest.mark.parametrize(
    ("callable_", "name", "signature"),
    [
        (dt.DT.__init__, "__init__", DT_INIT),
        (dt.DT.train, "train", DT_TRAIN),
        (dt.DT.predict, "predict", DT_PREDICT),
        (dt.Dimension.__init__, "__init__", DIMENSION_INIT),
    ],
)
def test_docstrings_are_name_and_signature(callable_, name, signature):
    assert callable_.__doc__ == name + signature + "\n"


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [
        ((), {}),
        ((1, 2), {}),
        ((), {"gain_threshold": 0.5}),
        ((True,), {}),
        ((-1.0, math.nan), {}),
        ((math.inf, -math.inf), {}),
        ((), {"entropy_threshold": 0.25, "gain_threshold": 0.5}),
    ],
)
def test_dt_accepts_numbers(args, kwargs):
    assert isinstance(dt.DT(*args, **kwargs), dt.DT)


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [
        (("0.5",), {}),
        ((None,), {}),
        ((10**400,), {}),
        ((1, 2, 3), {}),
        ((1,), {"entropy_threshold": 2}),
        ((), {"threshold": 1}),
    ],
)
def test_dt_refuses_bad_arguments_with_the_overload_line(args, kwargs):
    with pytest.raises(TypeError) as error:
        dt.DT(*args, **kwargs)
    message = str(error.value)
    assert message.startswith(
        "__init__(): incompatible constructor arguments. "
        "The following argument types are supported:\n"
    )
    assert "    1. dt.DT(entropy_threshold: float = 0, gain_threshold: float = 0)\n" in message
    assert "\nInvoked with: " in message


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [((1, 2), {}), ((None, None), {}), ((), {"accessor": len, "distance": max})],
)
def test_dimension_accepts_any_two_objects(args, kwargs):
    assert isinstance(dt.Dimension(*args, **kwargs), dt.Dimension)


def test_dimension_needs_both_callables():
    with pytest.raises(TypeError, match=r"dt\.Dimension\(accessor: object, distance: object\)"):
        dt.Dimension(len)


@pytest.mark.parametrize("instance", [dt.DT(0.5), dt.Dimension(len, max)])
def test_instances_take_no_attributes_and_ignore_a_second_init(instance):
    with pytest.raises(AttributeError):
        instance.entropy_threshold = 1.0
    with pytest.raises(AttributeError):
        instance.anything = 1
    assert instance.__init__(*([1, 2] if isinstance(instance, dt.DT) else [min, max])) is None


def test_a_subclass_of_dt_works_like_dt():
    class Tree(dt.DT):
        pass

    tree = Tree(0.5)
    assert tree.predict([1, 2], [dt.Dimension(len, max)]) == []


def test_methods_refuse_an_instance_whose_init_never_ran():
    blank_tree = dt.DT.__new__(dt.DT)
    blank_dimension = dt.Dimension.__new__(dt.Dimension)
    with pytest.raises(TypeError, match=r"^predict\(\): incompatible function arguments"):
        blank_tree.predict([], [])
    with pytest.raises(TypeError, match=r"^predict\(\): incompatible function arguments"):
        dt.DT().predict([], [blank_dimension])
    with pytest.raises(TypeError, match=r"^train\(\): incompatible function arguments"):
        dt.DT().train([], [blank_dimension], int)
