#!/usr/bin/env python3
"""Rewrites an .ico file with its 256-pixel image stored as PNG, as Windows expects of the
large tile (a quarter-megabyte bitmap otherwise); the smaller images stay bitmaps.

    icon_png_tile.py ICON_IN PNG_256 ICON_OUT
"""
import struct
import sys


def main(icon_in, png_path, icon_out):
    data = open(icon_in, "rb").read()
    png = open(png_path, "rb").read()
    if not png.startswith(b"\x89PNG\r\n\x1a\n"):
        sys.exit(f"{png_path} is not a PNG file")
    width, height = struct.unpack(">II", png[16:24])
    if (width, height) != (256, 256):
        sys.exit(f"{png_path} is {width}x{height}, not 256x256")
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if reserved != 0 or kind != 1 or count == 0:
        sys.exit(f"{icon_in} is not an icon file")
    entries, images = [], []
    for i in range(count):
        entry = list(struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i]))
        size, offset = entry[6], entry[7]
        image = data[offset:offset + size]
        if len(image) != size:
            sys.exit(f"{icon_in} is cut short")
        if entry[0] == 0 and entry[1] == 0:  # 0 stands for 256
            image = png
        entries.append(entry)
        images.append(image)
    if not any(e[0] == 0 and e[1] == 0 for e in entries):
        sys.exit(f"{icon_in} has no 256-pixel image")
    out = bytearray(struct.pack("<HHH", 0, 1, count))
    offset = 6 + 16 * count
    for entry, image in zip(entries, images):
        entry[6], entry[7] = len(image), offset
        out += struct.pack("<BBBBHHII", *entry)
        offset += len(image)
    for image in images:
        out += image
    open(icon_out, "wb").write(out)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
