"""python3 -m kvvix716 snap [board] [-c context] [-n frames] -o file

Like `kvgrab snap`: acquires frames on a board (without a context file: its first
supported camera, whole frame) and writes the last one as PNG (.png) or PGM/PPM."""

import argparse
import os
import struct
import sys
import zlib

import numpy as np

from . import Board, KvError, __version__, version
from ._files import replace_file


def _big_endian_rows(frame):
    """The frame as the bytes image files store: samples above 8 bits big-endian."""
    if frame.dtype.itemsize > 1:
        frame = frame.astype(frame.dtype.newbyteorder(">"))
    return np.ascontiguousarray(frame)


def png_bytes(frame):
    """A PNG file of a 2-D (grey, 8 or 16 bits) or (h, w, 3) uint8 (RGB) array."""
    height, width = frame.shape[:2]
    colour = 2 if frame.ndim == 3 else 0
    depth = 8 * frame.dtype.itemsize
    rows = _big_endian_rows(frame).reshape(height, -1)
    # Filter byte 0 (none) in front of every row.
    raw = np.hstack([np.zeros((height, 1), np.uint8), rows.view(np.uint8)]).tobytes()

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def pnm_bytes(frame, bits):
    height, width = frame.shape[:2]
    maxval = (1 << bits) - 1 if frame.dtype.itemsize == 2 else 255
    kind = b"P6" if frame.ndim == 3 else b"P5"
    return b"%s\n%d %d\n%d\n" % (kind, width, height, maxval) + _big_endian_rows(frame).tobytes()


# Image types by file name extension.
_KINDS = {".png": "png", ".pgm": "pnm", ".ppm": "pnm", ".pnm": "pnm"}


def snap(args):
    with Board(args.board) as board:
        if args.context:
            board.init_context(args.context)
        else:
            board.use_camera()
        board.init_hw(frames=args.frames)
        frame = board.snap()
        bits = board.setting(27)
        kind = _KINDS[os.path.splitext(args.output)[1].lower()]
        data = png_bytes(frame) if kind == "png" else pnm_bytes(frame, bits)
        replace_file(args.output, data)
        height, width = frame.shape[:2]
        print(f'board {args.board}, camera "{board.camera}": {width} x {height}, {bits} bits')
        print(f"frames acquired: {args.frames} (frame counter {board.frame_count()})")
        print(f"image: {args.output}")
    return 0


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line and exit status 2, like the package's other tools.
        sys.stderr.write(f"{self.prog}: {message}\n")
        sys.exit(2)


def main(argv=None):
    parser = _Parser(prog="python3 -m kvvix716", description="M4K2 grabber from Python")
    parser.add_argument("--version", action="version",
                        version=f"kvvix716 {__version__} ({version()})")
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("version", help="library revision")
    s = sub.add_parser("snap", help="frames from a board into an image file")
    s.add_argument("board", nargs="?", type=int, default=0, help="board number (default 0)")
    s.add_argument("-c", dest="context", help="context file (default: first camera, whole frame)")
    s.add_argument("-n", dest="frames", type=int, default=1, help="frames to acquire, 1..64")
    s.add_argument("-o", dest="output", required=True, help="image file: .png, else PGM/PPM")
    args = parser.parse_args(argv)
    if args.command == "version":
        print(version())
        return 0
    if not 1 <= args.frames <= 64:
        parser.error("-n takes 1 to 64 frames")
    if os.path.splitext(args.output)[1].lower() not in _KINDS:
        parser.error(f"cannot tell the image type of '{args.output}': its name ends in "
                     ".pgm, .ppm, .pnm or .png")
    try:
        return snap(args)
    except (KvError, OSError) as e:
        sys.stderr.write(f"kvvix716: {e}\n")
        return 1


if __name__ == "__main__":
    sys.exit(main())
