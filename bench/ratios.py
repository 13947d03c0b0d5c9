#!/usr/bin/python3
"""Prints the tables of one benchmark run (Markdown) from bmpv_bench's JSON and the Pillow script's JSON.

Every cell is a median with its interquartile range in brackets, taken over the repetitions of the run. A time
is the median of the repetitions' times. A ratio A / B is the median of A_i / B_j over every pair of a
repetition of A and one of B, so its spread shows how far the two cases' noise lets the ratio move. A ratio
"peer / ours" above 1 means ours is faster; "ours / limit" is how far ours stays from the limit."""
import json
import os
import platform
import statistics
import sys

UNITS = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
LOAD_SAVE_SIZES = ["64x64", "1920x1080", "4096x4096", "4099x4099"]
LIMIT_SIZES = LOAD_SAVE_SIZES + ["8192x8192"]
FIRST_LOAD_SIZES = ["4096x4096", "4099x4099", "8192x8192"]
DRAW_SIZES = ["49x49", "588x588", "4096x4096", "8192x8192", "16384x16384", "23170x23170"]
# The drawing against the fastest read of its buffer: at most this many times its time.
STREAMING_DRAW_GOAL = {"4096x4096": 1.5, "8192x8192": 1.2, "16384x16384": 1.2, "23170x23170": 1.2}
START_SIZES = ["sample", "8192x8192"]
CLICK_SIZE = "8192x8192"
AFTER_IDLE_SIZE = "8192x8192"
REPORT_SIZES = ["64x64", "4096x4096", "16384x16384"]
CLAIMS = ["1x16777216", "16777216x1"]
LARGE = ["4096x4096", "4099x4099"]


class Spread:
    """A median and its quartiles."""

    def __init__(self, values):
        values = sorted(values)
        self.values = values
        self.median = statistics.median(values)
        if len(values) >= 2:
            self.low, _, self.high = statistics.quantiles(values, n=4, method="inclusive")
        else:
            self.low = self.high = self.median


def read_runs(paths):
    """(operation, contender, size) -> {"us": [time of each repetition], counter: [values]}."""
    runs = {}
    for path in paths:
        with open(path) as stream:
            for entry in json.load(stream)["benchmarks"]:
                if entry.get("run_type", "iteration") != "iteration" or entry.get("error_occurred"):
                    continue
                # Cases timed from outside carry their iteration count and timing after the three parts.
                operation, contender, size = entry.get("run_name", entry["name"]).split("/")[:3]
                run = runs.setdefault((operation, contender, size), {"us": []})
                run["us"].append(entry["real_time"] * UNITS[entry["time_unit"]])
                for counter in ("peak_per_need", "peak_per_pixels", "picture_pixels", "file_bytes", "peak_bytes"):
                    if counter in entry:
                        run.setdefault(counter, []).append(entry[counter])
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
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return f"{model}, {os.cpu_count()} cores ({cores} allowed), {memory:.0f} GiB, {platform.system()} {platform.release()}"


def number(value, digits):
    # Two significant digits for ratios far below 1, which a fixed format would show as 0.00.
    return f"{value:.2g}" if 0 < abs(value) < 0.1 else f"{value:.{digits}f}"


def cell(spread, digits=2):
    if spread is None:
        return "–"
    return f"{number(spread.median, digits)} [{number(spread.low, digits)}–{number(spread.high, digits)}]"


def micros(spread):
    """A time in microseconds: whole ones, or one decimal below 100."""
    return cell(spread, 1 if spread and spread.median < 100 else 0)


def scaled(spread, factor):
    return None if spread is None else Spread([v * factor for v in spread.values])


def millis(spread):
    """A time in microseconds shown in milliseconds."""
    return cell(scaled(spread, 1e-3), 1)


def megabytes(spread):
    return cell(scaled(spread, 1 / 2**20), 1)


class Tables:
    def __init__(self, runs):
        self.runs = runs
        self.goals = []

    def values(self, operation, contender, size, counter="us"):
        run = self.runs.get((operation, contender, size))
        return run.get(counter) if run else None

    def time(self, operation, contender, size):
        times = self.values(operation, contender, size)
        return Spread(times) if times else None

    def counter(self, operation, contender, size, counter):
        values = self.values(operation, contender, size, counter)
        return Spread(values) if values else None

    def ratio(self, operation, numerator, denominator, size, denominator_size=None):
        top = self.values(operation, numerator, size)
        bottom = self.values(operation, denominator, denominator_size or size)
        if not top or not bottom:
            return None
        return Spread([a / b for a in top for b in bottom])

    def goal(self, text, spread, passes):
        """Met when the whole interquartile range passes, met by the median alone when only it does."""
        if spread is None:
            verdict = "MISSED (not measured)"
        elif passes(spread.low) and passes(spread.high):
            verdict = "met"
        elif passes(spread.median):
            verdict = "met by the median, not by the whole spread"
        else:
            verdict = "MISSED"
        self.goals.append(f"- {verdict}: {text} (measured {cell(spread, 3)})")


def load_tables(t):
    print("Load against its peers (peer / ours > 1: ours faster)\n")
    print("| file | ours µs | stb / ours | Qt / ours | SDL2 / ours | Pillow / ours | Wuffs / ours "
          "| Wuffs, huge pages / ours |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    peers = ("stb", "qt", "sdl", "pillow", "wuffs", "wuffs_huge_pages")
    for size in LOAD_SAVE_SIZES:
        ratios = [t.ratio("load", peer, "ours", size) for peer in peers]
        print(f"| {size} | {micros(t.time('load', 'ours', size))} | " + " | ".join(cell(r) for r in ratios) + " |")
        if size in LARGE:
            for name, value in zip(("stb", "Qt"), ratios[:2]):
                t.goal(f"load {size}: {name} / ours >= 2", value, lambda v: v >= 2)
            for name, value in zip(("SDL2", "Pillow"), ratios[2:4]):
                t.goal(f"load {size}: {name} / ours > 1", value, lambda v: v > 1)
    print()
    print("Load against the limit, and its memory (ours / limit < 1: ours below the limit)\n")
    print("| file | ours / Wuffs, huge pages | ours / limit | ours / limit, 4 KiB pages | peak / (W × H × 4) "
          "| peak / (file + W × H × 4) |")
    print("|---|---:|---:|---:|---:|---:|")
    for size in LIMIT_SIZES:
        wuffs = t.ratio("load", "ours", "wuffs_huge_pages", size)
        limit = t.ratio("load", "ours", "limit", size)
        small_pages = t.ratio("load", "ours", "limit_small_pages", size)
        pixels = t.counter("load", "ours", size, "peak_per_pixels")
        need = t.counter("load", "ours", size, "peak_per_need")
        print(f"| {size} | {cell(wuffs)} | {cell(limit)} | {cell(small_pages)} | {cell(pixels, 3)} | {cell(need, 3)} |")
        if size in LARGE:
            t.goal(f"load {size}: ours / Wuffs on huge pages <= 0.9", wuffs, lambda v: v <= 0.9)
            t.goal(f"load {size}: ours / limit <= 1.1", limit, lambda v: v <= 1.1)
            t.goal(f"load {size}: peak / (W x H x 4) <= 1.05", pixels, lambda v: v <= 1.05)
    print()


def first_load_table(t):
    print("First load in a fresh process, repeated load, and the yardsticks (ours / yardstick < 1: ours below it; "
          "the write is the fastest of several store kernels, the library's fill to AVX-512 non-temporal stores)\n")
    print("| file | fresh process µs | repeated µs | fresh / repeated | write W × H × 4, huge pages, fastest stores µs "
          "| repeated / write | through mmap µs | repeated / through mmap |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for size in FIRST_LOAD_SIZES:
        fresh = t.ratio("load", "fresh_process", "ours", size)
        write = t.ratio("load", "ours", "write_huge_pages", size)
        mapped = t.ratio("load", "ours", "mmap", size)
        print(f"| {size} | {micros(t.time('load', 'fresh_process', size))} | {micros(t.time('load', 'ours', size))} "
              f"| {cell(fresh)} | {micros(t.time('load', 'write_huge_pages', size))} | {cell(write)} "
              f"| {micros(t.time('load', 'mmap', size))} | {cell(mapped)} |")
        t.goal(f"load {size}: first load in a fresh process / repeated load <= 1.5", fresh, lambda v: v <= 1.5)
        t.goal(f"load {size}: repeated load / writing W x H x 4 into fresh huge pages <= 1.1", write, lambda v: v <= 1.1)
    print()


def after_idle_table(t):
    print(f"A fresh process's load after the machine sat idle for 2.5 s, and writing W × H × 4 into fresh memory "
          f"after the same pause (ours / write < 1: ours below it)\n")
    print("| file | load µs | write, huge pages µs | write, small pages µs | load / the better write |")
    print("|---|---:|---:|---:|---:|")
    size = AFTER_IDLE_SIZE
    writes = {pages: t.time("load", f"write_{pages}_pages_after_idle", size) for pages in ("huge", "small")}
    measured = [pages for pages, spread in writes.items() if spread]
    better = min(measured, key=lambda pages: writes[pages].median) if measured else None
    ratio = t.ratio("load", "fresh_process_after_idle", f"write_{better}_pages_after_idle", size) if better else None
    print(f"| {size} | {micros(t.time('load', 'fresh_process_after_idle', size))} | {micros(writes['huge'])} "
          f"| {micros(writes['small'])} | {cell(ratio)} |")
    t.goal(f"load {size} after idle / the better fresh write after idle <= 1.5", ratio, lambda v: v <= 1.5)
    print()


def save_tables(t):
    print("Save (peer / ours > 1: ours faster; the limit puts the finished bytes in place as our save does)\n")
    print("| file | ours µs | Qt / ours | stb / ours | ours / limit |")
    print("|---|---:|---:|---:|---:|")
    for size in LOAD_SAVE_SIZES:
        peers = [t.ratio("save", peer, "ours", size) for peer in ("qt", "stb")]
        limit = t.ratio("save", "ours", "limit", size)
        print(f"| {size} | {micros(t.time('save', 'ours', size))} | " + " | ".join(cell(p) for p in peers) +
              f" | {cell(limit)} |")
        for name, value in zip(("Qt", "stb"), peers):
            t.goal(f"save {size}: {name} / ours >= 1.5", value, lambda v: v >= 1.5)
        if size == "4096x4096":
            t.goal(f"save {size}: ours / limit <= 1.2", limit, lambda v: v <= 1.2)
    print()
    print("Save of a picture one pixel wide and of one a pixel high, 2^24 pixels each, loaded from 58-byte files\n")
    print("| picture | file MiB | ours µs | this / the other |")
    print("|---|---:|---:|---:|")
    for size, other in zip(CLAIMS, reversed(CLAIMS)):
        file_bytes = t.values("save_claim", "ours", size, "file_bytes")
        mib = f"{file_bytes[0] / 2**20:.0f}" if file_bytes else "–"
        ratio = t.ratio("save_claim", "ours", "ours", size, other)
        print(f"| {size} | {mib} | {micros(t.time('save_claim', 'ours', size))} | {cell(ratio)} |")
        t.goal(f"save {size} within 1.5 x of {other}", ratio, lambda v: v <= 1.5)
    print()


def draw_table(t):
    print("Drawing into the 588 x 588 client area (peer / ours > 1: ours faster; bitmaps from 8192 x 8192 on are "
          "drawn by ours and read only; the read is the fastest of several kernels, one 64-bit chain to eight AVX-512 "
          "chains, split into as many bands on the drawing's own threads as the drawing uses)\n")
    print("| bitmap | picture | ours µs | ours ns a source pixel | QImage::scaled / ours | setPixel loop / ours "
          "| ours / fastest read of the buffer |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for size in DRAW_SIZES:
        pixels = t.values("draw", "ours", size, "picture_pixels")
        side = round(pixels[0] ** 0.5) if pixels else 0
        width, height = (int(length) for length in size.split("x"))
        per_pixel = scaled(t.time("draw", "ours", size), 1e3 / (width * height))
        scaled_peer = t.ratio("draw", "qt_scaled", "ours", size)
        floor = t.ratio("draw", "setpixel", "ours", size)
        read = t.ratio("draw", "ours", "read", size)
        print(f"| {size} | {side}x{side} | {micros(t.time('draw', 'ours', size))} | {cell(per_pixel, 3)} "
              f"| {cell(scaled_peer)} | {cell(floor, 1)} | {cell(read)} |")
        if scaled_peer is not None:
            t.goal(f"draw {size}: QImage::scaled / ours >= 1", scaled_peer, lambda v: v >= 1)
            t.goal(f"draw {size}: setPixel loop / ours >= 10", floor, lambda v: v >= 10)
        if size in STREAMING_DRAW_GOAL:
            most = STREAMING_DRAW_GOAL[size]
            t.goal(f"draw {size}: ours / the fastest read of the buffer <= {most}", read, lambda v: v <= most)
    print()


def screen_table(t):
    print("On the screen, under Xvfb (ms; ours / feh < 1: ours sooner)\n")
    print("| what | ours ms | ours after 2.5 s idle ms | feh ms | ours / feh | minimal Qt program ms "
          "| ours / minimal Qt |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for size in START_SIZES:
        ratio = t.ratio("start", "ours", "feh", size)
        qt = t.ratio("start", "ours", "qt_minimal", size)
        print(f"| start on {size} until its picture shows | {millis(t.time('start', 'ours', size))} "
              f"| {millis(t.time('start', 'ours_after_idle', size))} "
              f"| {millis(t.time('start', 'feh', size))} | {cell(ratio)} "
              f"| {millis(t.time('start', 'qt_minimal', size))} | {cell(qt)} |")
        if size == "8192x8192":
            t.goal(f"start on {size} until its picture shows: ours / feh <= 0.6", ratio, lambda v: v <= 0.6)
        if size == "sample":
            t.goal(f"start on the {size} until its picture shows: ours / minimal Qt program <= 1.2", qt,
                   lambda v: v <= 1.2)
    print(f"| click on Load Bitmap until the {CLICK_SIZE} picture shows | "
          f"{millis(t.time('click', 'ours', CLICK_SIZE))} | {millis(t.time('click', 'ours_after_idle', CLICK_SIZE))} "
          f"| – | – | – | – |")
    print(f"| the first click after the start, on Load Bitmap until the {CLICK_SIZE} picture shows | – "
          f"| {millis(t.time('click', 'ours_first_after_idle', CLICK_SIZE))} | – | – | – | – |")
    print()


def report_table(t):
    print("The header report from the shell, each a process from start to end (peer / bmpreport > 1: bmpreport "
          "faster; identify runs with -ping)\n")
    print("| files | bmpreport ms | identify / bmpreport | file / bmpreport | bmpreport peak MiB | identify peak MiB "
          "| file peak MiB |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    rows = [("report", size, f"1 × {size}") for size in REPORT_SIZES] + [("report100", "4096x4096", "100 × 4096x4096")]
    for operation, size, label in rows:
        peers = [t.ratio(operation, peer, "bmpreport", size) for peer in ("identify", "file")]
        peaks = [t.counter(operation, who, size, "peak_bytes") for who in ("bmpreport", "identify", "file")]
        print(f"| {label} | {millis(t.time(operation, 'bmpreport', size))} | "
              + " | ".join(cell(p) for p in peers) + " | " + " | ".join(megabytes(p) for p in peaks) + " |")
    growth = t.ratio("report", "bmpreport", "bmpreport", "16384x16384", "64x64")
    print(f"\nbmpreport of 16384x16384 / of 64x64: {cell(growth)}\n")
    t.goal("bmpreport 16384x16384 / bmpreport 64x64 <= 1.5", growth, lambda v: v <= 1.5)
    peak = t.counter("report", "bmpreport", "16384x16384", "peak_bytes")
    t.goal("bmpreport 16384x16384: peak memory < 20 MB", scaled(peak, 1e-6), lambda v: v < 20)


def main():
    t = Tables(read_runs(sys.argv[1:]))
    repetitions = max((len(run["us"]) for run in t.runs.values()), default=0)
    print(f"Machine: {machine()}; {repetitions} interleaved repetitions a case.\n")
    print("Each cell: median [interquartile range].\n")
    screen_table(t)
    load_tables(t)
    first_load_table(t)
    after_idle_table(t)
    save_tables(t)
    draw_table(t)
    report_table(t)
    print("Goals\n")
    print("\n".join(t.goals))


if __name__ == "__main__":
    main()
