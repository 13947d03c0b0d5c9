#!/usr/bin/python3
"""Prints the ratio tables of one benchmark run (Markdown) from bmpv_bench's JSON and the Pillow script's JSON.
A ratio "peer / ours" above 1 means ours is faster; "ours / limit" is how far ours stays from the limit."""
import json
import platform
import sys

UNITS = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
LOAD_SAVE_SIZES = ["64x64", "1920x1080", "4096x4096", "4099x4099"]
DRAW_SIZES = ["49x49", "588x588", "4096x4096"]
LARGE = ["4096x4096", "4099x4099"]


def read_runs(paths):
    """(operation, contender, size) -> the run's entry, its time in microseconds under "us"."""
    runs = {}
    for path in paths:
        with open(path) as stream:
            for entry in json.load(stream)["benchmarks"]:
                if entry.get("aggregate_name", "median") != "median" or entry.get("error_occurred"):
                    continue
                name = entry.get("run_name", entry["name"]).removesuffix("/real_time")
                operation, contender, size = name.split("/")
                entry["us"] = entry["real_time"] * UNITS[entry["time_unit"]]
                runs[(operation, contender, size)] = entry
    return runs


def machine():
    model = platform.processor() or "unknown CPU"
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            model = next(line.split(":", 1)[1].strip() for line in cpuinfo if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    try:
        with open("/proc/meminfo") as meminfo:
            memory = int(meminfo.readline().split()[1]) / 2**20
    except OSError:
        memory = 0
    import os
    return f"{model}, {os.cpu_count()} cores, {memory:.0f} GiB, {platform.system()} {platform.release()}"


class Table:
    def __init__(self, runs):
        self.runs = runs
        self.goals = []

    def us(self, operation, contender, size):
        run = self.runs.get((operation, contender, size))
        return run["us"] if run else None

    def ratio(self, operation, numerator, denominator, size):
        top, bottom = self.us(operation, numerator, size), self.us(operation, denominator, size)
        return top / bottom if top and bottom else None

    def goal(self, text, value, passes):
        self.goals.append((text, value, value is not None and passes(value)))


def cell(value, digits=2):
    if value is None:
        return "–"
    # Two significant digits for ratios far below 1, which a fixed format would show as 0.00.
    return f"{value:.2g}" if 0 < value < 0.1 else f"{value:.{digits}f}"


def mib_per_s(run):
    return "–" if not run else f"{run['bytes_per_second'] / 2**20:.0f}"


def load_table(t):
    print("Load (ratios of median times; peer / ours > 1: ours faster)\n")
    print("| file | ours MiB/s | stb / ours | Qt / ours | SDL2 / ours | Pillow / ours | ours / limit "
          "| ours / limit, 4 KiB pages | peak / (file + pixels) |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for size in LOAD_SAVE_SIZES:
        ours = t.runs.get(("load", "ours", size))
        peers = [t.ratio("load", peer, "ours", size) for peer in ("stb", "qt", "sdl", "pillow")]
        limit = t.ratio("load", "ours", "limit", size)
        small_pages = t.ratio("load", "ours", "limit_small_pages", size)
        peak = ours.get("peak_per_need") if ours else None
        print(f"| {size} | {mib_per_s(ours)} | " + " | ".join(cell(p) for p in peers) +
              f" | {cell(limit)} | {cell(small_pages)} | {cell(peak, 3)} |")
        if size in LARGE:
            for peer, value in zip(("stb", "Qt"), peers[:2]):
                t.goal(f"load {size}: {peer} / ours >= 2", value, lambda v: v >= 2)
            for peer, value in zip(("SDL2", "Pillow"), peers[2:]):
                t.goal(f"load {size}: {peer} / ours > 1", value, lambda v: v > 1)
            t.goal(f"load {size}: ours / limit <= 1.5", limit, lambda v: v <= 1.5)
            t.goal(f"load {size}: peak / (file + pixels) <= 1.05", peak, lambda v: v <= 1.05)
    print()


def save_table(t):
    print("Save\n")
    print("| file | ours MiB/s | Qt / ours | stb / ours | ours / limit |")
    print("|---|---:|---:|---:|---:|")
    for size in LOAD_SAVE_SIZES:
        peers = [t.ratio("save", peer, "ours", size) for peer in ("qt", "stb")]
        limit = t.ratio("save", "ours", "limit", size)
        print(f"| {size} | {mib_per_s(t.runs.get(('save', 'ours', size)))} | " +
              " | ".join(cell(p) for p in peers) + f" | {cell(limit)} |")
        for peer, value in zip(("Qt", "stb"), peers):
            t.goal(f"save {size}: {peer} / ours >= 1.5", value, lambda v: v >= 1.5)
    print()


def draw_table(t):
    print("Drawing into the 588 x 588 client area\n")
    print("| bitmap | picture | ours µs | QImage::scaled / ours | setPixel loop / ours |")
    print("|---|---|---:|---:|---:|")
    for size in DRAW_SIZES:
        ours = t.runs.get(("draw", "ours", size))
        scaled = t.ratio("draw", "qt_scaled", "ours", size)
        floor = t.ratio("draw", "setpixel", "ours", size)
        picture = int(ours["picture_pixels"]) if ours else 0
        side = round(picture ** 0.5)
        print(f"| {size} | {side}x{side} | {cell(ours['us'] if ours else None, 0)} | {cell(scaled)} "
              f"| {cell(floor, 1)} |")
        t.goal(f"draw {size}: QImage::scaled / ours >= 1", scaled, lambda v: v >= 1)
        t.goal(f"draw {size}: setPixel loop / ours >= 10", floor, lambda v: v >= 10)
    print()


def main():
    t = Table(read_runs(sys.argv[1:]))
    print(f"Machine: {machine()}\n")
    load_table(t)
    save_table(t)
    draw_table(t)
    print("Goals\n")
    for text, value, passed in t.goals:
        print(f"- {'met   ' if passed else 'MISSED'} {text} (measured {cell(value)})")


if __name__ == "__main__":
    main()
