"""Times training and prediction from Python on synthetic records.

Records are points in the plane around three centres, one label per centre;
two dimensions (x and y) measure them. Prints, per training size, the number
of host distance calls and the seconds spent training and predicting.
Run after installing the module: python benchmarks/bench_train.py
"""

import random
import time

import dt


def make_records(count, rng):
    centres = [(0.0, 0.0), (4.0, 1.0), (2.0, 4.0)]
    records = []
    for index in range(count):
        label = index % len(centres)
        cx, cy = centres[label]
        records.append((rng.gauss(cx, 1.2), rng.gauss(cy, 1.2), label))
    return records


def main():
    calls = 0

    def distance(a, b):
        nonlocal calls
        calls += 1
        return abs(a - b)

    dimensions = [dt.Dimension(lambda r: r[0], distance), dt.Dimension(lambda r: r[1], distance)]
    print(f"{'records':>8} {'distance calls':>15} {'train/s':>9} {'predict/s':>10} {'accuracy':>9}")
    for count in (250, 500, 1000, 2000):
        rng = random.Random(count)
        train, test = make_records(count, rng), make_records(1000, rng)
        tree = dt.DT()
        calls = 0
        started = time.perf_counter()
        tree.train(train, dimensions, lambda r: r[2])
        trained = time.perf_counter()
        predicted = tree.predict(test, dimensions)
        finished = time.perf_counter()
        accuracy = sum(p == r[2] for p, r in zip(predicted, test)) / len(test)
        print(
            f"{count:>8} {calls:>15} {trained - started:>9.3f} {finished - trained:>10.3f} "
            f"{accuracy:>9.3f}"
        )


if __name__ == "__main__":
    main()
