"""joblib's Dask backend on a local cluster, for the tests that check that
an estimator answers the same wherever its tasks run."""

import contextlib

import joblib
import pytest


@contextlib.contextmanager
def dask_backend(n_workers, threads_per_worker):
    """joblib's Dask backend on a cluster of worker threads in this process;
    the test is skipped where distributed is not installed."""
    distributed = pytest.importorskip("distributed")
    # ":0": a free port; None still serves the dashboard on 8787, which
    # concurrent runs on one machine would contend for.
    cluster = distributed.LocalCluster(
        n_workers=n_workers,
        threads_per_worker=threads_per_worker,
        processes=False,
        dashboard_address=":0",
    )
    with cluster, distributed.Client(cluster), joblib.parallel_config(backend="dask"):
        yield
