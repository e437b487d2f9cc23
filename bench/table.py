#!/usr/bin/env python3
"""Prints the table of script/bench from the JSON files in the given folder."""

import json
import os
import sys


def load(folder, name):
    with open(os.path.join(folder, name + ".json")) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        # Medians when the benchmark was repeated, the single run otherwise.
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        runs[b["run_name"]] = b
    return data["context"], runs


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def row(figure, ours, ref, target=None, digits=2):
    ratio = ours / ref
    verdict = ""
    if target is not None:
        verdict = f"≤ {target} {'met' if ratio <= target else 'MISSED'}"
    return f"| {figure} | {ours:.{digits}f} | {ref:.{digits}f} | {ratio:.2f} | {verdict} |"


def main(folder):
    step_ctx, step = load(folder, "step")
    _, step_o2 = load(folder, "step-o2")
    frame_ctx, frame = load(folder, "frame")
    _, startup = load(folder, "startup")
    _, memory = load(folder, "memory")

    lines = [
        f"Machine: {os.cpu_count()} CPUs ({cpu_model()}), load average "
        f"{', '.join(f'{x:.1f}' for x in step_ctx.get('load_avg', []))} at the start; "
        f"GL renderer {frame_ctx.get('gl_renderer', 'unknown')}.",
        "",
        "| Figure | tolvane | reference | ratio | target |",
        "|---|---:|---:|---:|---|",
    ]
    builds = (("", step), (", -O2 without LTO", step_o2))
    for build, runs in builds:
        def per_pellet(name):
            return runs[name]["per_pellet"] * 1e9

        for n in (100, 1000, 10000, 100000):
            lines.append(row(f"step{build}, {n:,} pellets in flight, ns per pellet",
                             per_pellet(f"step/list/{n}"), per_pellet(f"step/array/{n}"),
                             1.15 if n == 100000 else None))
        for path, what in (("hit", "every pellet hits"), ("edge", "every pellet leaves")):
            for n in (10000, 100000):
                lines.append(row(f"step{build}, {n:,} pellets, {what}, ns per pellet",
                                 per_pellet(f"{path}/list/{n}"), per_pellet(f"{path}/array/{n}"),
                                 1.6))
    for n in (0, 100, 1000, 10000):
        lines.append(row(f"frame, {n:,} pellets, ms (800 x 600, glFinish)",
                         frame[f"frame/program/{n}/real_time"]["real_time"],
                         frame[f"frame/replay/{n}/real_time"]["real_time"],
                         1.3 if n >= 1000 else None, 3))
    s = next(iter(startup.values()))
    lines.append(row(f"start-up to the first swap, ms, median of {int(s['runs'])} "
                     "(reference: minimal GLUT program)",
                     s["tolvane_ms"], s["minimal_ms"], 1.2, 1))
    m = next(iter(memory.values()))
    lines.append(row(f"peak memory per pellet with {int(m['pellets']):,} in flight, bytes "
                     "(reference: sizeof(Pellet) + two links)",
                     m["bytes_per_pellet"], m["node_bytes"], 1.5, 1))
    print("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1])
