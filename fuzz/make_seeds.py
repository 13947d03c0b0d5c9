#!/usr/bin/python3
"""Writes the fuzz target's seed corpus: small BMP files, good ones and every kind of broken one.

Usage: fuzz/make_seeds.py [OUTPUT_DIR]   (default: fuzz/seeds beside this script)
The output is deterministic, so running it again reproduces the committed seeds byte for byte.
"""
import os
import struct
import sys


def row_length(width):
    return (3 * width + 3) // 4 * 4


def pixel_rows(width, rows, length):
    data = bytearray()
    for y in range(rows):
        row = bytearray((x * 37 + y * 101 + c * 71 + 13) & 0xFF for x in range(width) for c in range(3))
        row.extend(b"\0" * (length - len(row)))
        data.extend(row)
    return bytes(data)


def bmp(width, height, *, magic=b"BM", bit_count=24, compression=0, info_size=40, off_bits=None, length=None,
        size_image=None, pixels=None, fill_to_offset=True):
    """A file with the given header fields; the pixel rows follow unless pixels says otherwise."""
    off_bits = 14 + info_size if off_bits is None else off_bits
    rows = abs(height) if width > 0 else 0
    columns = max(width, 0)
    length = row_length(columns) if length is None else length
    if pixels is None:
        pixels = pixel_rows(columns, rows, length)
    size_image = len(pixels) if size_image is None else size_image
    info = struct.pack("<IiiHHIIiiII", info_size, width, height, 1, bit_count, compression, size_image & 0xFFFFFFFF,
                       2835, 2835, 0, 0)
    info = info.ljust(info_size, b"\0")[:max(info_size, 40)]
    head = magic + struct.pack("<III", (off_bits + len(pixels)) & 0xFFFFFFFF, 0, off_bits & 0xFFFFFFFF)
    body = head + info
    gap = b"\0" * max(0, off_bits - len(body)) if fill_to_offset else b""
    return body + gap + pixels


def os2_bmp(width, height):
    """24-bit rows behind the 12-byte info header of OS/2 bitmaps; the pixel bytes that a 40-byte header
    would read as the bit count say 24."""
    pixels = bytearray(pixel_rows(width, height, row_length(width)))
    pixels[2:4] = struct.pack("<H", 24)
    head = b"BM" + struct.pack("<III", 26 + len(pixels), 0, 26)
    return head + struct.pack("<IHHHH", 12, width, height, 1, 24) + bytes(pixels)


def seeds():
    out = {}
    for width in (1, 2, 3, 4, 5, 7, 8, 13):
        out[f"good_w{width}_bottom_up.bmp"] = bmp(width, 3)
    for width in (1, 3, 6):
        out[f"good_w{width}_top_down.bmp"] = bmp(width, -3)
    out["good_1x1.bmp"] = bmp(1, 1)
    out["good_legacy_rows_w5.bmp"] = bmp(5, 2, length=24)
    out["good_info124_off138.bmp"] = bmp(4, 2, info_size=124)
    out["good_palette_gap.bmp"] = bmp(3, 2, off_bits=54 + 1024)

    out["empty_width0.bmp"] = bmp(0, 5)
    out["empty_height0.bmp"] = bmp(5, 0, pixels=b"")
    out["empty_negative_width.bmp"] = bmp(-7, 3, pixels=b"\x11" * 12)

    out["code2_empty.bmp"] = b""
    out["code2_10_bytes.bmp"] = bmp(1, 1)[:10]
    out["code2_53_bytes.bmp"] = bmp(4, 4)[:53]
    out["code3_magic_MB.bmp"] = bmp(2, 2, magic=b"MB")
    out["code3_magic_zero.bmp"] = bmp(2, 2, magic=b"\0\0")
    for bits in (0, 1, 8, 16, 32, 48):
        out[f"code4_bitcount{bits}.bmp"] = bmp(2, 2, bit_count=bits)
    out["code4_compressed_rle24.bmp"] = bmp(4, 4, compression=4)
    out["code4_info_header_12_bytes.bmp"] = os2_bmp(4, 4)

    whole = bmp(7, 4)
    out["short_headers_only.bmp"] = whole[:54]
    out["short_mid_pixel.bmp"] = whole[:54 + 2 * row_length(7) + 5]
    out["short_mid_last_row.bmp"] = whole[:len(whole) - 4]
    out["short_top_down_mid_row.bmp"] = bmp(5, -4)[:54 + row_length(5) + 7]
    out["short_512x512.bmp"] = bmp(512, 512, pixels=bytes(range(30)))
    out["short_1024_rows_top_down.bmp"] = bmp(3, -1024, pixels=bytes(range(40)))

    out["huge_max_by_max.bmp"] = bmp(0x7FFFFFFF, 0x7FFFFFFF, pixels=b"")
    out["huge_max_by_min_height.bmp"] = bmp(0x7FFFFFFF, -0x80000000, pixels=b"")
    out["huge_1_by_min_height.bmp"] = bmp(1, -0x80000000, pixels=b"")
    out["huge_just_over_limit.bmp"] = bmp(46341, 46341, pixels=b"\x7F" * 9)
    out["huge_exactly_2_31_bytes.bmp"] = bmp(32768, 16384, pixels=b"")
    out["huge_wrapping_product.bmp"] = bmp(0x40000000, 4, pixels=b"\x01\x02\x03")
    out["huge_negative_height.bmp"] = bmp(3, -0x7FFFFFFF, pixels=b"")

    out["offbits_past_end.bmp"] = bmp(4, 2, fill_to_offset=False, off_bits=1000, pixels=b"\x42" * 24)
    out["offbits_max.bmp"] = bmp(4, 2, fill_to_offset=False, off_bits=0xFFFFFFFF, pixels=b"\x42" * 24)
    out["offbits_zero.bmp"] = bmp(4, 2, off_bits=0, pixels=b"\x42" * 24)
    out["offbits_inside_row.bmp"] = bmp(4, 2, off_bits=60, pixels=b"\x42" * 24)
    return out


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")
    os.makedirs(target, exist_ok=True)
    for name, data in sorted(seeds().items()):
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)
    print(f"{len(seeds())} seeds in {target}")


if __name__ == "__main__":
    main()
