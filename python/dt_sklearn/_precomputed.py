"""Checks of the distance matrices that ``dimensions="precomputed"`` reads."""

from __future__ import annotations

from collections.abc import Callable, Iterator
from typing import Any, NoReturn

import numpy as np

from dt_sklearn import _native
from dt_sklearn._growth_settings import KMEDOIDS
from dt_sklearn._memory import growth_bytes, matrix_bytes, refuse_unless_fits, with_overhead

# How far, relative to the larger one, the two entries of a pair may differ:
# a matrix that is symmetric in exact arithmetic but computed with rounding
# (a product with its transpose) stays below. Its upper triangle is used.
SYMMETRY_TOLERANCE = 1e-9
# What the axes of an index of a stack of matrices count.
AXES = ("dimension", "row", "column")
# Entries that one numpy call checks or copies: numpy's loops do not hear
# Ctrl-C, so a matrix of many millions of entries is read in blocks of a few
# milliseconds of work each, between which Python does.
BLOCK_ENTRIES = 1 << 20


def training_matrices_of(X: Any, grows_on_all: bool = True) -> list[np.ndarray]:
    """Return the training distances as D float64 (n, n) C-contiguous matrices.

    ``X`` is one matrix (n, n) or a stack (D, n, n): entry [d, i, j] is the
    distance between training records i and j along dimension d. Matrices
    that are C-contiguous float64 and exactly symmetric are used as they
    are; a matrix whose mirror entries differ only by rounding is copied
    with its upper triangle mirrored, the entries [i, j], i <= j, that
    the tree is grown from. Copies are refused up front when they, and with
    ``grows_on_all`` the growth of a tree over all n records, cannot fit.

    Raises
    ------
    ValueError
        If ``X`` is not square, holds no records, or holds a value that is
        negative, not finite, or differs from its mirror entry by more than
        rounding (naming the first, row by row over the upper triangle).
    MemoryError
        When the copies (and the growth) cannot fit, before any is made.
    """
    matrices = _as_real_array(X)
    if matrices.ndim == 2:
        matrices = matrices[np.newaxis]
    if matrices.ndim != 3 or matrices.shape[1] != matrices.shape[2]:
        raise ValueError(
            f"precomputed X must be a square distance matrix (n, n) or a stack of "
            f"them (D, n, n) at fit, got shape {np.shape(X)}"
        )
    if matrices.shape[0] == 0 or matrices.shape[1] == 0:
        raise ValueError(
            f"precomputed X holds no records or no dimensions (shape {np.shape(X)}): "
            f"at least one record and one dimension are required"
        )
    dimensions, n = matrices.shape[0], matrices.shape[1]
    usable = matrices.dtype == np.float64 and matrices[0].flags.c_contiguous
    copies = 0 if usable else dimensions
    growth = growth_bytes(n, KMEDOIDS) if grows_on_all else 0.0
    refuse_unless_fits(with_overhead(matrix_bytes(n, copies) + growth, n), n, dimensions)
    contiguous = [matrix if usable else _float64_copy(matrix) for matrix in matrices]
    fault, exactly_symmetric = _native.check_distances(contiguous, SYMMETRY_TOLERANCE)
    if fault is not None:
        _refuse(contiguous, fault)
    if not exactly_symmetric:
        if not copies:  # the caller's own matrices stay as they are
            refuse_unless_fits(
                with_overhead(matrix_bytes(n, dimensions) + growth, n), n, dimensions
            )
            contiguous = [_float64_copy(matrix) for matrix in contiguous]
        for matrix in contiguous:
            _native.mirror_upper(matrix)
    return contiguous


def _refuse(matrices: list[np.ndarray], fault: _native.MatrixFault) -> NoReturn:
    at = [fault.dimension, fault.row, fault.column]
    if fault.kind != _native.FaultKind.not_symmetric:
        raise _not_a_distance(fault.kind, at)
    mirrored = float(matrices[fault.dimension][fault.column, fault.row])
    raise ValueError(
        f"precomputed X is not symmetric: {_position(at)} holds {fault.value!r} "
        f"but [{fault.dimension}, {fault.column}, {fault.row}] holds {mirrored!r}; "
        f"the distance between two training records must not depend on their order"
    )


def _not_a_distance(kind: _native.FaultKind, at: list[int]) -> ValueError:
    """The error for the first entry of precomputed X, at index ``at``, that
    is not finite or is negative, whichever check found it."""
    if kind == _native.FaultKind.not_finite:
        return ValueError(
            f"precomputed X holds non-finite values (NaN or inf), the first at {_position(at)}"
        )
    return ValueError(
        f"Negative values in data passed as precomputed X, the first at {_position(at)}"
    )


def _position(at: list[int]) -> str:
    """An index of precomputed X, its axes named when it has two or three."""
    if len(at) not in (2, 3):
        return f"index {at}"
    return f"[{', '.join(AXES[-len(at) :])}] = {at}"


def prediction_matrices(X: Any, dimensions: int, n_training: int) -> np.ndarray:
    """Return the distances to the training records as a stack (D, m, n).

    ``X`` is (m, n), when training had one dimension, or (D, m, n): entry
    [d, i, j] is the distance between record i to predict and training
    record j along dimension d.

    Raises
    ------
    ValueError
        If the shape does not match training, or values are negative or
        non-finite.
    """
    matrices = _as_float_array(X)
    if matrices.ndim == 2 and dimensions == 1:
        matrices = matrices[np.newaxis]
    expected = f"(m, {n_training})" if dimensions == 1 else f"({dimensions}, m, {n_training})"
    if matrices.ndim == 1 and dimensions == 1 and len(matrices) == n_training:
        raise ValueError(
            f"precomputed X must have shape {expected}, got {np.shape(X)}: Reshape your "
            f"data with X.reshape(1, -1) if it holds one record's distances"
        )
    if (
        matrices.ndim != 3
        or matrices.shape[0] != dimensions
        or matrices.shape[2] != n_training
        or matrices.shape[1] == 0
    ):
        raise ValueError(
            f"precomputed X must hold the distances from m >= 1 records to the "
            f"{n_training} training records along {dimensions} dimension(s): shape "
            f"{expected} expected, got {np.shape(X)}"
        )
    _check_non_negative(matrices)
    return matrices


def _as_float_array(X: Any) -> np.ndarray:
    """``X`` as float64, refusing sparse, complex and non-finite input first,
    since the shape checks would hide what is wrong with such data."""
    array = _as_real_array(X)
    return array if array.dtype == np.float64 else _float64_copy(array)


def _as_real_array(X: Any) -> np.ndarray:
    """``X`` as an array of real numbers, of its own dtype when it has one
    (no copy), refusing sparse, complex and non-finite input."""
    if hasattr(X, "tocsr") or hasattr(X, "todense"):
        raise TypeError(
            "precomputed X is sparse: sparse input is not supported; pass a dense array"
        )
    array = np.asarray(X)
    if array.dtype.kind == "c":
        raise ValueError("Complex data not supported: precomputed X must hold real distances")
    if array.dtype.kind not in "biuf":
        try:
            array = array.astype(np.float64)
        except (TypeError, ValueError) as error:
            # NumPy's kind of error: TypeError for an entry of no number's
            # type (a dict), ValueError for text that is no number.
            kind = TypeError if isinstance(error, TypeError) else ValueError
            raise kind(
                f"precomputed X must be an array of numbers, got {type(X).__name__}: {error}"
            ) from error
    not_finite = _first_where(array, lambda block: ~np.isfinite(block))
    if not_finite is not None:
        raise _not_a_distance(_native.FaultKind.not_finite, not_finite)
    return array


def _check_non_negative(matrices: np.ndarray) -> None:
    negative = _first_where(matrices, lambda block: block < 0)
    if negative is not None:
        raise _not_a_distance(_native.FaultKind.negative, negative)


def _blocks(array: np.ndarray) -> Iterator[tuple[tuple[int, ...], np.ndarray]]:
    """``array`` (two axes at least) in C order as runs of its rows, each of
    about BLOCK_ENTRIES entries, and the index of each run's first row."""
    for leading in np.ndindex(*array.shape[:-2]):
        matrix = array[leading]
        step = max(1, BLOCK_ENTRIES // max(1, matrix.shape[1]))
        for start in range(0, matrix.shape[0], step):
            yield (*leading, start), matrix[start : start + step]


def _first_where(
    array: np.ndarray, mask_of: Callable[[np.ndarray], np.ndarray]
) -> list[int] | None:
    """The index of the first entry of ``array``, in C order, where
    ``mask_of`` (of a block of entries) is set, or None."""
    if array.ndim < 2:
        mask = mask_of(array)
        return [int(i) for i in np.argwhere(mask)[0]] if mask.any() else None
    for (*leading, start), block in _blocks(array):
        mask = mask_of(block)
        if mask.any():
            row, *rest = (int(i) for i in np.argwhere(mask)[0])
            return [*leading, start + row, *rest]
    return None


def _float64_copy(array: np.ndarray) -> np.ndarray:
    """A C-contiguous float64 copy of ``array``, made in blocks."""
    copy = np.empty(array.shape, dtype=np.float64)
    if array.ndim < 2:
        copy[...] = array
        return copy
    for index, block in _blocks(array):
        copy[index[:-1]][index[-1] : index[-1] + len(block)] = block
    return copy
