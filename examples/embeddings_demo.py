"""Embeddings by their cosine
==========================

Vectors compared by their angle: a forest on the cosine distance between
embeddings, beside scikit-learn's RandomForestClassifier on the same
vectors.

Embeddings of texts or images (sentence-transformers' ``encode`` gives one
vector per text) are compared by the cosine of their angle rather than by
their coordinates. ``dt_sklearn.cosine`` measures blocks of such vectors.
So that the script needs no model, its vectors are scikit-learn's 8x8
digits, each image a vector of 64 values; with a model, pass its vectors
the same way::

    from sentence_transformers import SentenceTransformer
    vectors = list(SentenceTransformer("all-MiniLM-L6-v2").encode(texts))
"""

import time

import matplotlib.pyplot as plt
from sklearn.datasets import load_digits
from sklearn.ensemble import RandomForestClassifier
from sklearn.metrics import ConfusionMatrixDisplay
from sklearn.model_selection import train_test_split

from dt_sklearn import DTForestClassifier, cosine


def main():
    digits = load_digits()
    X_train, X_test, y_train, y_test = train_test_split(
        digits.data, digits.target, train_size=600, random_state=0, stratify=digits.target
    )
    started = time.perf_counter()
    forest = DTForestClassifier([(None, cosine)], n_estimators=50, random_state=0)
    forest.fit(list(X_train), y_train)
    predicted = forest.predict(list(X_test))
    print(
        f"forest on cosine distances: accuracy {(predicted == y_test).mean():.3f}, "
        f"{time.perf_counter() - started:.2f} s"
    )
    started = time.perf_counter()
    peer = RandomForestClassifier(n_estimators=50, random_state=0).fit(X_train, y_train)
    print(
        f"RandomForestClassifier on the pixels: accuracy {peer.score(X_test, y_test):.3f}, "
        f"{time.perf_counter() - started:.2f} s"
    )
    ConfusionMatrixDisplay.from_predictions(y_test, predicted, colorbar=False)
    plt.title("forest on cosine distances: true and predicted digits")
    plt.show()


if __name__ == "__main__":
    main()
