#!/usr/bin/python3
"""Times Pillow opening 24-bit BMP files and converting them to RGBA, the way bmpv_bench times the other
loaders: a warm-up, then repetitions of at least --min-time seconds each, each giving its mean time.
Writes Google Benchmark style JSON, one entry a repetition, so the ratio tables read both the same way."""
import argparse
import ctypes
import json
import os
import statistics
import struct
import sys
import time

from PIL import Image


def load(path):
    with Image.open(path) as image:
        return image.convert("RGBA")


def mean_time(path, min_time):
    iterations, start = 0, time.perf_counter()
    while True:
        load(path)
        iterations += 1
        elapsed = time.perf_counter() - start
        if elapsed >= min_time:
            return elapsed / iterations


def status_bytes(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(field + " not in /proc/self/status")


def peak_growth(path):
    """Resident memory one load adds at its highest point, measured in a forked child (Linux only)."""
    if not os.path.exists("/proc/self/clear_refs"):
        return None
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        growth = -1
        try:
            ctypes.CDLL(None).malloc_trim(0)
            before = status_bytes("VmRSS")
            with open("/proc/self/clear_refs", "w") as clear_refs:
                clear_refs.write("5")
            load(path)
            growth = status_bytes("VmHWM") - before
        finally:
            os.write(write_end, struct.pack("q", growth))
            os._exit(0)
    os.close(write_end)
    data = os.read(read_end, 8)
    os.close(read_end)
    os.waitpid(child, 0)
    growth = struct.unpack("q", data)[0] if len(data) == 8 else -1
    return growth if growth >= 0 else None


def check_pixels(path, image):
    """A few pixels against the file's own bytes, so Pillow is known to read what the others read."""
    with open(path, "rb") as stream:
        data = stream.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = image.size
    row_bytes = (3 * width + 3) // 4 * 4
    for x, y in ((0, 0), (width - 1, 0), (width // 2, height // 2), (0, height - 1), (width - 1, height - 1)):
        at = offset + (height - 1 - y) * row_bytes + 3 * x
        blue, green, red = data[at], data[at + 1], data[at + 2]
        if image.getpixel((x, y)) != (red, green, blue, 255):
            raise RuntimeError(f"Pillow reads pixel ({x}, {y}) of {path} differently")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=0.2)
    parser.add_argument("--out", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    results = []
    for path in args.files:
        image = load(path)
        check_pixels(path, image)
        width, height = image.size
        name = f"load/pillow/{width}x{height}"
        file_bytes = os.path.getsize(path)
        peak = peak_growth(path)
        times = [mean_time(path, args.min_time) for _ in range(args.repetitions)]
        for index, seconds in enumerate(times):
            result = {"name": name, "run_name": name, "run_type": "iteration", "repetition_index": index,
                      "real_time": seconds * 1e6, "time_unit": "us", "bytes_per_second": file_bytes / seconds,
                      "file_bytes": file_bytes}
            if peak is not None:
                result["peak_bytes"] = peak
                result["peak_per_need"] = peak / (file_bytes + 4 * width * height)
            results.append(result)
        median = statistics.median(times)
        print(f"{name:<32} {median * 1e6:12.1f} us  {file_bytes / median / 2**20:9.1f} MiB/s", file=sys.stderr)
    with open(args.out, "w") as out:
        json.dump({"benchmarks": results}, out, indent=1)


if __name__ == "__main__":
    main()
