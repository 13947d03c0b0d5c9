"""pil_dump.py SOURCE TARGET: writes the picture Pillow reads from SOURCE as width and height (unsigned
32-bit, little-endian) followed by its pixels as R, G, B bytes, rows top-down. Exit status 3 when Pillow
is not installed."""
import struct
import sys

try:
    from PIL import Image
except ImportError:
    sys.exit(3)

with Image.open(sys.argv[1]) as picture:
    rgb = picture.convert("RGB")
    with open(sys.argv[2], "wb") as out:
        out.write(struct.pack("<II", rgb.width, rgb.height))
        out.write(rgb.tobytes())
