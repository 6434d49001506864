"""Frame rate through `kvvix716src ! fakesink` against the C example
(examples/continuous.c) on the fast simulated camera (frames back to back, as fast as
the host takes them), measured in one run.

The C loop waits for the frame-end eventfd and reads the frame counter; the pipeline
copies every frame out of the ring into a buffer of its own and hands it to fakesink.
Each runs in a process of its own for two frame counts; the difference of the wall times
over the difference of the counts is the time per frame, so start-up (loading, FPGA
configuration, plugin registry) drops out. The pipeline counts the frames it delivered,
the C loop the frames the board wrote.

    /usr/bin/python3 bench/gst_vs_c.py [--build build] [--size 1024] [--frames 3000] [--rounds 3]

The goal at 1024 x 1024 x 8 bit is gst_vs_c >= 0.9. Beside it stands the rate at which one
thread copies frames of that size (copy_frames_per_s): the element copies every frame,
the C loop none, and the simulated board's own thread writes every frame in the same
process, so on a machine with few free cores the pipeline shares them with the board.
"""

import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

CAMERAS = {1024: "Orvane OC-1024-8 FreeRun", 4096: "Orvane OC-4096-8 Square"}


def copy_rate(size, seconds=0.5):
    """Frames per second one thread copies from a ring of 8 frames into 4 buffers: the
    physical limit of any element that copies each frame out."""
    src = [ctypes.create_string_buffer(size) for _ in range(8)]
    dst = [ctypes.create_string_buffer(size) for _ in range(4)]
    n, start = 0, time.perf_counter()
    while time.perf_counter() - start < seconds:
        ctypes.memmove(dst[n % 4], src[n % 8], size)
        n += 1
    return n / (time.perf_counter() - start)


def timed(command, env):
    start = time.perf_counter()
    subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--size", type=int, default=1024, choices=sorted(CAMERAS))
    parser.add_argument("--frames", type=int, default=0,
                        help="frames of the longer runs (default 3000 at 1024, 200 at 4096)")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    frames = args.frames or (3000 if args.size == 1024 else 200)

    library = os.path.join(args.build, "libkvvix716.so")
    example = os.path.join(args.build, "examples", "continuous")
    plugins = os.path.join(args.build, "gst")
    with tempfile.TemporaryDirectory() as work:
        machine = os.path.join(work, "machine.txt")
        with open(machine, "w") as f:
            f.write(f"[Board0]\nCameraWidth={args.size}\nCameraHeight={args.size}\n"
                    "CameraFastFrames=1\n")
        env = dict(os.environ, KVVIX716_SIM=machine, KVVIX716_LIBRARY=library,
                   KVVIX716_RUNTIME_DIR=os.path.join(work, "rt"),
                   KVVIX716_SETTINGS=os.path.join(work, "settings.ini"),
                   PYTHONPATH=os.path.join(SOURCE, "python"), GST_PLUGIN_PATH=plugins,
                   GST_REGISTRY=os.path.join(work, "registry.bin"))
        context = os.path.join(work, "fast.dat")
        subprocess.run([sys.executable, "-c",
                        "import sys, kvvix716\n"
                        "with kvvix716.Board(0) as b:\n"
                        "    b.select_camera(sys.argv[2])\n"
                        "    b.set_window(0, 0, int(sys.argv[3]), int(sys.argv[3]))\n"
                        "    b.save_context(sys.argv[1])\n",
                        context, CAMERAS[args.size], str(args.size)], env=env, check=True)

        # The long runs must outlast the start-up's spread by far on a loaded machine.
        short, long = max(20, frames // 20), frames
        loops = {
            "c": lambda n: [example, context, str(n)],
            "gst": lambda n: ["gst-launch-1.0", "-q", "kvvix716src", f"context-file={context}",
                              f"num-buffers={n}", "!", "fakesink"],
        }
        per_frame = {name: [] for name in loops}
        copies = []
        for _ in range(args.rounds):
            copies.append(copy_rate(args.size * args.size))
            for name, command in loops.items():  # interleaved, so load changes hit both
                t_short = timed(command(short), env)
                t_long = timed(command(long), env)
                per_frame[name].append((t_long - t_short) / (long - short))

    rate = {name: 1.0 / statistics.median(times) for name, times in per_frame.items()}
    print(f"frames {args.size} x {args.size} x 8 bit, fast simulated camera, {args.rounds} "
          f"rounds of {short} and {long} frames")
    print(f"c_frames_per_s    {rate['c']:10.1f}")
    print(f"gst_frames_per_s  {rate['gst']:10.1f}")
    print(f"gst_vs_c          {rate['gst'] / rate['c']:10.3f}   (goal >= 0.9 at 1024)")
    copy = statistics.median(copies)
    print(f"copy_frames_per_s {copy:10.1f}   (one thread's memmove of a frame)")
    print(f"gst_vs_copy       {rate['gst'] / copy:10.3f}")


if __name__ == "__main__":
    main()
