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


def row(figure, ours, ref, target=None, digits=2, at_least=False):
    ratio = ours / ref
    verdict = ""
    if target is not None:
        met = ratio >= target if at_least else ratio <= target
        verdict = f"{'≥' if at_least else '≤'} {target} {'met' if met else 'MISSED'}"
    return f"| {figure} | {ours:.{digits}f} | {ref:.{digits}f} | {ratio:.2f} | {verdict} |"


def holds_60(f1, f10):
    """The pellets that a frame holds at 60 frames a second, on the straight line through its
    times at 1,000 and 10,000 pellets (a frame grows with the pellets it draws)."""
    return 1000 + (1000 / 60 - f1) * 9000 / (f10 - f1)


def desktop_holds_60(frame):
    return holds_60(frame["frame/program/1000/real_time"]["real_time"],
                    frame["frame/program/10000/real_time"]["real_time"])


def web_rows(folder, step, frame):
    """The rows of the web build, each beside the desktop's figure of the same run, and the
    frame table as N, desktop, web and ratio."""
    with open(os.path.join(folder, "web.json")) as f:
        web = json.load(f)
    layer, emulation = web["figures"]["layer"], web["figures"]["emulation"]
    lines = []
    for n in (100, 1000, 10000):
        desktop = frame[f"frame/program/{n}/real_time"]["real_time"]
        lines.append(row(f"web frame, {n:,} pellets, ms, presented, frame rate unlimited "
                         "(reference: desktop frame)", layer["unlimited"][str(n)]["frame_ms"],
                         desktop, 1.3 if n >= 1000 else None))
        lines.append(row(f"web frame, {n:,} pellets, ms, presented at 60 Hz "
                         "(reference: desktop frame)", layer["60hz"][str(n)]["frame_ms"],
                         desktop))
        lines.append(row(f"web frame over the emulation of fixed-function GL, {n:,} pellets, "
                         "ms, frame rate unlimited (reference: desktop frame)",
                         emulation["unlimited"][str(n)]["frame_ms"], desktop))
    for n in (1000, 10000):
        lines.append(row(f"web step, {n:,} pellets in flight, ns per pellet (reference: desktop "
                         "step)", web["figures"]["step_ns_per_pellet"][str(n)],
                         step[f"step/list/{n}"]["per_pellet"] * 1e9))
    for n in (1000, 10000):
        for name, figures in (("", layer), (" over the emulation", emulation)):
            f = figures["60hz"][str(n)]
            lines.append(row(f"web getError{name}, {n:,} pellets, ms per frame at 60 Hz "
                             "(reference: the page's time drawing the frame)",
                             f["get_error_ms"], f["draw_ms"], 0.5 if not name else None))
    holds = web["holds_60"]
    unlimited = layer["unlimited"]
    lines.append(row("pellets at 60 frames a second, web, on the line through its frames at "
                     "1,000 and 10,000, unlimited (reference: desktop, the same)",
                     holds_60(unlimited["1000"]["frame_ms"], unlimited["10000"]["frame_ms"]),
                     desktop_holds_60(frame), 1, 0, at_least=True))
    lines.append(row("pellets at 60 frames a second, web, found by halving, unlimited "
                     "(reference: desktop, on its line)", holds["layer"],
                     desktop_holds_60(frame), 1, 0, at_least=True))
    lines.append(row("pellets at 60 frames a second, web, presented at 60 Hz (reference: "
                     "desktop)", holds["layer_60hz"], desktop_holds_60(frame), None, 0))
    lines.append(row("pellets at 60 frames a second, web over the emulation (reference: "
                     "desktop)", holds["emulation"], desktop_holds_60(frame), None, 0))
    lines += ["", f"Web: {web['context']['browser']}, load average "
              f"{', '.join(f'{x:.1f}' for x in web['context']['load_avg'])} at the end.", "",
              "| N | desktop ms/frame | web ms/frame, unlimited | ratio | web ms/frame, 60 Hz "
              "| web over the emulation, unlimited |", "|---:|---:|---:|---:|---:|---:|"]
    for n in (100, 1000, 10000):
        desktop = frame[f"frame/program/{n}/real_time"]["real_time"]
        unlimited = layer["unlimited"][str(n)]["frame_ms"]
        lines.append(f"| {n:,} | {desktop:.1f} | {unlimited:.1f} | {unlimited / desktop:.2f} | "
                     f"{layer['60hz'][str(n)]['frame_ms']:.1f} | "
                     f"{emulation['unlimited'][str(n)]['frame_ms']:.1f} |")
    return lines


def web_load_rows(folder):
    """The cold load's table: the time to the first frame, served compressed and not, at the
    CPU's speed and 6 times slower, on a 3G-like network; the target is 3.5 s compressed at 6x."""
    with open(os.path.join(folder, "web-load.json")) as f:
        load = json.load(f)
    network = load["context"]["network"]
    lines = ["", f"Web cold load to the first frame, ms, median of {load['context']['runs']} "
             f"(3G-like: {network['latency']} ms round trip, "
             f"{network['downloadThroughput'] * 8 / 1000:.0f} kbit/s):", "",
             "| served | 1x CPU | 6x CPU | target |", "|---|---:|---:|---|"]
    for served, what in (("gzip", "compressed"), ("plain", "not compressed")):
        times = load["first_frame_ms"][served]
        verdict = ""
        if served == "gzip":
            verdict = f"≤ 3500 at 6x {'met' if times['6x'] <= 3500 else 'MISSED'}"
        lines.append(f"| {what} | {times['1x']:.0f} | {times['6x']:.0f} | {verdict} |")
    return lines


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
    builds = (("", step), (", -O2", step_o2))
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
    if os.path.exists(os.path.join(folder, "web.json")):
        lines += web_rows(folder, step, frame)
    if os.path.exists(os.path.join(folder, "web-load.json")):
        lines += web_load_rows(folder)
    print("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1])
