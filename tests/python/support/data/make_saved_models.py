"""Writes saved_models.pkl: fitted models as an earlier release saved them,
with the training points, the probes and the class shares that release
answered for them.

Run once, on the release whose format the file keeps, from tests/python/support:
``python data/make_saved_models.py``. The tests load the file and compare.
"""

import pickle
import sys
import warnings
from operator import itemgetter
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from sklearn_data import gap, noisy_points, plane_matrices  # noqa: E402

from dt_sklearn import DTClassifier, DTForestClassifier  # noqa: E402

PLANE = [(itemgetter(0), gap), (itemgetter(1), gap)]


def main():
    warnings.simplefilter("ignore")  # out-of-bag records that every sample holds
    points, labels = noisy_points(40, 11, python_floats=True)
    probes, _ = noisy_points(25, 12, python_floats=True)
    names = np.array(["red", "green", "blue"])[labels]
    models = {
        "classifier": DTClassifier(PLANE).fit(points, names),
        "precomputed classifier": DTClassifier("precomputed").fit(
            plane_matrices(points, points), labels
        ),
        "forest": DTForestClassifier(
            PLANE, n_estimators=5, max_dimensions=1, oob_score=True, random_state=0
        ).fit(points, names),
        "precomputed forest": DTForestClassifier("precomputed", n_estimators=3, random_state=1).fit(
            plane_matrices(points, points), labels
        ),
    }
    saved = {"points": points, "probes": probes, "models": {}}
    for name, model in models.items():
        X = plane_matrices(probes, points) if name.startswith("precomputed") else probes
        saved["models"][name] = (model, model.predict_proba(X))
    with open(Path(__file__).with_name("saved_models.pkl"), "wb") as file:
        pickle.dump(saved, file, protocol=4)


if __name__ == "__main__":
    main()
