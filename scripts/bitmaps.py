"""The classic 8-bit palette bitmap that the tool reads, as the project's scripts write it: a
54-byte header, a palette of 256 entries, then the rows bottom first, each padded to a multiple
of 4 bytes. Imported by bench/run and fuzz/make_seeds."""
import struct

PIXELS_AT = 1078  # 54 header bytes and 256 palette entries of 4 bytes
BLACK = bytes(1024)
GRAY = b"".join(bytes((i, i, i, 0)) for i in range(256))


def stride(width):
    """The bytes of one stored row."""
    return (width + 3) // 4 * 4


def header(width, height, pixel_bytes=None):
    """The file and information header. With pixel_bytes the file and image sizes are filled
    in; without, both stay 0, which readers of the classic layout accept."""
    file_size, image_size = (0, 0) if pixel_bytes is None else (PIXELS_AT + pixel_bytes,
                                                                pixel_bytes)
    return (b"BM" + struct.pack("<IHHI", file_size, 0, 0, PIXELS_AT) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, image_size, 2835, 2835,
                        256, 0))


def bitmap(width, rows, palette=BLACK):
    """Header, palette and the stored rows (bottom first), each padded."""
    pixels = b"".join(row + bytes(stride(width) - len(row)) for row in rows)
    return header(width, len(rows)) + palette + pixels
