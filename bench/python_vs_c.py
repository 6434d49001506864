"""Frame rate of a Python loop through the kvvix716 module against the C example
(examples/continuous.c) on the fast simulated camera (1024 x 1024, 8 bits, frames back to
back), measured in one run.

Both loops do the same: wait for the frame-end eventfd, read the frame counter, and every
10th frame sum the first line of the newest frame. Each loop runs in a process of its own
for two frame counts; the difference of the wall times over the difference of the counts
is the time per frame, so start-up (loading, FPGA configuration, NumPy import) drops out.

    /usr/bin/python3 bench/python_vs_c.py [--build build] [--frames 4000] [--rounds 3]

The goal is python_vs_c >= 0.9.
"""

import argparse
import os
import statistics
import sys

from fast_camera import SOURCE, fast_camera, time_per_frame

PY_LOOP = r"""
import sys, numpy as np, kvvix716
context, wanted = sys.argv[1], int(sys.argv[2])
with kvvix716.Board(0) as board:
    board.init_context(context)
    frames = board.init_hw(frames=8)
    seen = 0
    with board.events(timeout=5.0) as events:
        board.acquire(kvvix716.ACQ_CONTINUOUS)
        for _ in events:
            count = board.frame_count()
            if count > 0 and count // 10 != seen // 10:
                line_sum = int(frames[(count - 1) % 8][0].sum(dtype=np.uint64))
            seen = count
            if seen >= wanted:
                break
        board.stop()
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--frames", type=int, default=4000, help="frames of the longer runs")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    with fast_camera(args.build, 1024, "Orvane OC-1024-8 FreeRun") as (_, env, context, example):
        # The long runs must outlast the start-up's spread by far on a loaded machine.
        short, long = max(50, args.frames // 20), args.frames
        loops = {
            "c": lambda n: [example, context, str(n)],
            "python": lambda n: [sys.executable, "-c", PY_LOOP, context, str(n)],
        }
        per_frame = {name: [] for name in loops}
        for _ in range(args.rounds):
            for name, command in loops.items():  # interleaved, so load changes hit both
                per_frame[name].append(time_per_frame(command, short, long, env))

    rate = {name: 1.0 / statistics.median(times) for name, times in per_frame.items()}
    print(f"frames 1024 x 1024 x 8 bit, fast simulated camera, {args.rounds} rounds of "
          f"{short} and {long} frames")
    print(f"c_frames_per_s       {rate['c']:10.1f}")
    print(f"python_frames_per_s  {rate['python']:10.1f}")
    print(f"python_vs_c          {rate['python'] / rate['c']:10.3f}   (goal >= 0.9)")


if __name__ == "__main__":
    main()
