"""The forest's fit time against the training size, per build, from the figures
that ``benchmarks/bench_forest_growth.py --record`` kept (drawn by the
performance page)."""

import json
import os

import matplotlib.pyplot as plt

# the plot directive runs this from docs/
FIGURES = os.path.join("..", "benchmarks", "figures", "forest_growth.json")
TITLES = {
    "names": "names with typos, two Levenshtein dimensions",
    "series": "series of length 100, DTW (window 0.1)",
}

with open(FIGURES) as stored:
    entries = json.load(stored)

fig, axes = plt.subplots(1, 2, figsize=(9, 3.6), layout="constrained")
for ax, task in zip(axes, TITLES):
    lines: dict[str, list[tuple[int, float, float]]] = {}
    for entry in entries:
        if entry["task"] != task:
            continue
        for n, figures in entry["sizes"].items():
            if "fit" not in figures:
                continue
            samples = entry["max_samples"]
            if isinstance(samples, dict):
                samples = samples.get(n)
            label = entry["build"] + (f", max_samples={samples}" if samples else "")
            lines.setdefault(label, []).append((int(n), figures["fit"], figures["accuracy"]))
    for label, points in sorted(lines.items()):
        points.sort()
        sizes = [point[0] for point in points]
        style = "s--" if "max_samples" in label else "o-"
        (line,) = ax.loglog(sizes, [point[1] for point in points], style, label=label)
        for n, seconds, accuracy in points:
            ax.annotate(
                f"{accuracy:.3f}",
                (n, seconds),
                textcoords="offset points",
                xytext=(4, -10),
                fontsize=7,
                color=line.get_color(),
            )
    ax.set_title(TITLES[task], fontsize=9)
    ax.set_xlabel("training records n")
    ax.set_ylabel("fit, seconds (held-out accuracy beside)")
    ax.legend(frameon=False, fontsize=7)
