"""Drawing a tree
==============

Draw a medoid tree with plot_tree: a tree on scikit-learn's breast cancer
data, one dimension per column, to depth 3.

Each box is a node: its class, training records and class shares; above
each child's box, the dimension its parent splits along and the medoid a
record must be nearest to for it to go there.
"""

import matplotlib.pyplot as plt
from sklearn.datasets import load_breast_cancer

from dt_sklearn import DTClassifier, plot_tree


def column(position):
    return lambda row: row[position]


def absolute_difference(a, b):
    return abs(a - b)


def main():
    data = load_breast_cancer()
    dimensions = [(column(j), absolute_difference) for j in range(data.data.shape[1])]
    labels = data.target_names[data.target]
    model = DTClassifier(dimensions).fit(list(data.data), labels)
    print(f"{model.tree_.node_count} nodes on {model.get_depth() + 1} levels; the top three:")
    plot_tree(model, dimension_names=list(data.feature_names), max_depth=3, filled=True)
    plt.show()


if __name__ == "__main__":
    main()
