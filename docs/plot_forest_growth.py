"""The forest's fit time against the training size, per build, from the figures
that ``benchmarks/bench_forest_growth.py --record`` kept (drawn by the
performance page). Sizes that did not fit are left out."""

import json
import os

import matplotlib.pyplot as plt
from matplotlib.ticker import FuncFormatter, NullFormatter

# the plot directive runs this from docs/
FIGURES = os.path.join("..", "benchmarks", "figures", "forest_growth.json")
TITLES = {
    "names": "names with typos, two Levenshtein dimensions",
    "series": "series of length 100, DTW (window 0.1)",
}

with open(FIGURES) as stored:
    entries = json.load(stored)
# one colour per build, the same in both panels, in the order recorded
builds = list(dict.fromkeys(entry["build"] for entry in entries))
colours = {build: f"C{number}" for number, build in enumerate(builds)}

fig, axes = plt.subplots(1, 2, figsize=(9, 3.6), layout="constrained")
for ax, task in zip(axes, TITLES):
    lines: dict[tuple[str, int | None], dict[int, tuple[int, float, float]]] = {}
    sizes: set[int] = set()
    for entry in entries:
        if entry["task"] != task:
            continue
        for n, figures in entry["sizes"].items():
            if "fit" not in figures:
                continue
            samples = entry["max_samples"]
            if isinstance(samples, dict):
                samples = samples.get(n)
            sizes.add(int(n))
            # a size recorded again (a baseline measured beside another build): the last
            points = lines.setdefault((entry["build"], samples), {})
            points[int(n)] = (int(n), figures["fit"], figures["accuracy"])
    for (build, samples), by_size in lines.items():
        points = sorted(by_size.values())
        ax.loglog(
            [point[0] for point in points],
            [point[1] for point in points],
            # "auto" picks the layout per size: its points are not one curve
            "D" if "auto" in build else "s--" if samples else "o-",
            fillstyle="none" if "auto" in build else "full",
            color=colours[build],
            label=build + (f", max_samples={samples}" if samples else ""),
        )
        for n, seconds, accuracy in points:
            ax.annotate(
                f"{accuracy:.3f}",
                (n, seconds),
                textcoords="offset points",
                xytext=(4, -10),
                fontsize=7,
                color=colours[build],
            )
    ax.set_xticks(
        sorted(sizes), [f"{n / 1000:g}k" if n < 10**6 else f"{n / 10**6:g}M" for n in sorted(sizes)]
    )
    ax.xaxis.set_minor_formatter(NullFormatter())
    plain = FuncFormatter(lambda value, _: f"{value:g}")
    ax.yaxis.set_major_formatter(plain)
    # of the minor ticks, 2 and 5 times a power of ten
    ax.yaxis.set_minor_formatter(
        FuncFormatter(lambda value, _: f"{value:g}" if f"{value:.0e}"[0] in "25" else "")
    )
    ax.tick_params(axis="y", which="minor", labelsize=7)
    ax.set_title(TITLES[task], fontsize=9)
    ax.set_xlabel("training records n")
    ax.set_ylabel("fit, seconds (held-out accuracy beside)")
    ax.legend(frameon=False, fontsize=7)
