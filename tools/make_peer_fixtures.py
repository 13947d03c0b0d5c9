#!/usr/bin/python3
"""Writes the peer fixtures: small BMP files made by Pillow, each with the pixels Pillow was given.

Run with Debian's /usr/bin/python3 (python3-pil). Deterministic and idempotent: a file whose content
is already right is left alone, so a second run changes nothing.

For every NAME.bmp there is NAME.txt: a line "W H", then H lines of W pixels RRGGBB in hex, top row
first. The set:
  rgb24_wW_hH.bmp   24-bit, W = 1..9, H = 1..3, as Pillow writes it (padded rows, bottom-up)
  topdown_w6_h3.bmp the picture of rgb24_w6_h3.bmp with its rows in top-down order
  pal8_w4_h3.bmp    8-bit with a 12-entry palette
  rgba32_w3_h2.bmp  32-bit, uncompressed
"""

import io
import pathlib
import struct
import sys

from PIL import Image

OUT_DIR = pathlib.Path(__file__).resolve().parent.parent / "tests" / "fixtures" / "peer"

HEADERS_SIZE = 14 + 40
BI_HEIGHT_OFFSET = 22
BI_BIT_COUNT_OFFSET = 28


def channel(seed: int) -> int:
    # A fixed integer hash: neighbouring pixels, rows and files get unrelated values.
    seed = (seed * 0x9E3779B1 + 0x7F4A7C15) & 0xFFFFFFFF
    seed ^= seed >> 15
    seed = (seed * 0x85EBCA77) & 0xFFFFFFFF
    seed ^= seed >> 13
    return seed & 0xFF


def picture(width: int, height: int, salt: int) -> list[list[tuple[int, int, int]]]:
    """Rows top-down; within a file every pixel differs and no pixel has two equal channels,
    so a swapped channel, a wrong stride or a flipped row changes what is read."""
    seen: set[tuple[int, int, int]] = set()
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            base = ((salt * 16 + width) * 16 + height) * 4096 + y * 64 + x
            bump = 0
            while True:
                rgb = tuple(channel(base * 8 + c + bump * 3) for c in range(3))
                if len(set(rgb)) == 3 and rgb not in seen:
                    break
                bump += 1
            seen.add(rgb)
            row.append(rgb)
        rows.append(row)
    return rows


def image_of(rows: list[list[tuple[int, int, int]]]) -> Image.Image:
    image = Image.new("RGB", (len(rows[0]), len(rows)))
    image.putdata([pixel for row in rows for pixel in row])
    return image


def pillow_bmp(image: Image.Image) -> bytes:
    out = io.BytesIO()
    image.save(out, format="BMP")
    return out.getvalue()


def expected_text(rows: list[list[tuple[int, int, int]]]) -> str:
    lines = [f"{len(rows[0])} {len(rows)}"]
    lines += [" ".join(f"{r:02x}{g:02x}{b:02x}" for r, g, b in row) for row in rows]
    return "\n".join(lines) + "\n"


def top_down_from(bottom_up: bytes) -> bytes:
    # Pillow cannot write a top-down file: reverse the stored rows of its file and negate biHeight.
    width, height = struct.unpack_from("<ii", bottom_up, 18)
    bit_count = struct.unpack_from("<H", bottom_up, BI_BIT_COUNT_OFFSET)[0]
    offset = struct.unpack_from("<I", bottom_up, 10)[0]
    stride = (width * bit_count + 31) // 32 * 4
    stored = [bottom_up[offset + y * stride: offset + (y + 1) * stride] for y in range(height)]
    out = bytearray(bottom_up[:offset]) + b"".join(reversed(stored)) + bottom_up[offset + height * stride:]
    struct.pack_into("<i", out, BI_HEIGHT_OFFSET, -height)
    return bytes(out)


def check_bmp(name: str, data: bytes, rows, bit_count: int, top_down: bool) -> None:
    """Pillow reads the file back to the pixels it was given, with the depth and row order meant."""
    width, height = struct.unpack_from("<ii", data, 18)
    assert struct.unpack_from("<H", data, BI_BIT_COUNT_OFFSET)[0] == bit_count, name
    assert (height < 0) == top_down and width == len(rows[0]) and abs(height) == len(rows), name
    with Image.open(io.BytesIO(data)) as image:
        got = list(image.convert("RGB").getdata())
    assert got == [pixel for row in rows for pixel in row], name


def write_if_changed(path: pathlib.Path, data: bytes) -> bool:
    if path.exists() and path.read_bytes() == data:
        return False
    path.write_bytes(data)
    return True


def fixtures() -> dict[str, tuple[bytes, list]]:
    out: dict[str, tuple[bytes, list]] = {}
    for width in range(1, 10):
        for height in range(1, 4):
            rows = picture(width, height, salt=0)
            data = pillow_bmp(image_of(rows))
            check_bmp(f"rgb24 {width}x{height}", data, rows, 24, top_down=False)
            out[f"rgb24_w{width}_h{height}"] = (data, rows)

    source, rows = out["rgb24_w6_h3"]
    data = top_down_from(source)
    check_bmp("topdown", data, rows, 24, top_down=True)
    out["topdown_w6_h3"] = (data, rows)

    rows = picture(4, 3, salt=1)
    palette = [pixel for row in rows for pixel in row]
    indexed = Image.new("P", (4, 3))
    indexed.putpalette([c for pixel in palette for c in pixel])
    indexed.putdata(list(range(len(palette))))
    data = pillow_bmp(indexed)
    check_bmp("pal8", data, rows, 8, top_down=False)
    out["pal8_w4_h3"] = (data, rows)

    rows = picture(3, 2, salt=2)
    data = pillow_bmp(image_of(rows).convert("RGBA"))
    check_bmp("rgba32", data, rows, 32, top_down=False)
    out["rgba32_w3_h2"] = (data, rows)
    return out


def main() -> int:
    OUT_DIR.mkdir(parents=True, exist_ok=True)
    changed = 0
    for name, (data, rows) in fixtures().items():
        changed += write_if_changed(OUT_DIR / f"{name}.bmp", data)
        changed += write_if_changed(OUT_DIR / f"{name}.txt", expected_text(rows).encode("ascii"))
    print(f"{OUT_DIR}: {changed} file(s) written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
