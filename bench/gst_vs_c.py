"""Frame rate through `kvvix716src ! fakesink` against the C example
(examples/continuous.c) on the fast simulated camera (frames back to back, as fast as
the host takes them), measured in one run.

The C loop waits for the frame-end eventfd and reads the frame counter; the pipeline
copies every frame out of the ring into a buffer of its own and hands it to fakesink,
with the copy threads the element picks (copy-threads=0) and, as a second figure, with
the streaming thread alone (copy-threads=1).
Each runs in a process of its own for two frame counts; the difference of the wall times
over the difference of the counts is the time per frame, so start-up (loading, FPGA
configuration, plugin registry) drops out. The pipeline counts the frames it delivered,
the C loop the frames the board wrote.

    /usr/bin/python3 bench/gst_vs_c.py [--build build] [--size 1024] [--frames N] [--rounds 5]

The goal at 1024 x 1024 x 8 bit is gst_vs_c >= 0.9. Each round prints its own ratio, as
the rate of the pipeline swings by a factor of several between rounds and within a run
on a shared machine. Beside it stand two references measured in the same run without the
library: the rate at which one thread copies frames of that size (copy_frames_per_s), and
the rate at which one process copies out every frame while another writes them into a
ring of 8 in shared memory (copy_while_written_per_s, against written_alone_per_s when
nobody reads them). The element copies every frame the simulated board's thread has just
written on another core; the C loop reads none, so that pair of references is the bound
the machine sets on any element that copies.
"""

import argparse
import ctypes
import mmap
import multiprocessing
import os
import statistics
import time

from fast_camera import SOURCE, fast_camera, time_per_frame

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


def _writer(ring, slots, size, seconds, stats):
    """Writes frames into the ring as fast as it can; the counter after each frame."""
    count = ctypes.c_int64.from_buffer(ring, slots * size)
    source = ctypes.create_string_buffer(size)
    base = ctypes.addressof(ctypes.c_char.from_buffer(ring))
    start = time.perf_counter()
    n = 0
    while time.perf_counter() - start < seconds:
        ctypes.memmove(base + (n % slots) * size, source, size)
        n += 1
        count.value = n
    stats.put(n / (time.perf_counter() - start))
    del count


def copy_while_written(size, copy, seconds=0.5, slots=8):
    """Frames per second one process copies out of a ring another process writes, each
    frame once it is complete (copy=False: only counts them); and the writer's rate."""
    ring = mmap.mmap(-1, slots * size + 8)
    count = ctypes.c_int64.from_buffer(ring, slots * size)
    base = ctypes.addressof(ctypes.c_char.from_buffer(ring))
    dst = [ctypes.create_string_buffer(size) for _ in range(4)]
    stats = multiprocessing.SimpleQueue()
    writer = multiprocessing.get_context("fork").Process(
        target=_writer, args=(ring, slots, size, seconds, stats))
    writer.start()
    got, seen = 0, 0
    start = time.perf_counter()
    while writer.is_alive() or count.value > seen:
        written = count.value
        if written == seen:
            if not writer.is_alive():
                break
            continue
        if copy:
            ctypes.memmove(dst[got % 4], base + ((written - 1) % slots) * size, size)
        seen = written
        got += 1
    elapsed = time.perf_counter() - start
    writer.join()
    del count
    return got / elapsed, stats.get()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--size", type=int, default=1024, choices=sorted(CAMERAS))
    parser.add_argument("--frames", type=int, default=0,
                        help="frames of the longer runs (default 60000 at 1024, 2000 at 4096)")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    frames = args.frames or (60000 if args.size == 1024 else 2000)

    with fast_camera(args.build, args.size, CAMERAS[args.size]) as (work, env, context, example):
        env.update(GST_PLUGIN_PATH=os.path.join(args.build, "gst"),
                   GST_REGISTRY=os.path.join(work, "registry.bin"))

        # The long runs must outlast the start-up's spread by far on a loaded machine.
        short, long = max(20, frames // 20), frames
        def pipeline(threads):
            return lambda n: ["gst-launch-1.0", "-q", "kvvix716src", f"context-file={context}",
                              f"copy-threads={threads}", f"num-buffers={n}", "!", "fakesink"]
        loops = {"c": lambda n: [example, context, str(n)], "gst": pipeline(0),
                 "gst_1thread": pipeline(1)}
        per_frame = {name: [] for name in loops}
        copies, shared, alone = [], [], []
        for r in range(args.rounds):
            copies.append(copy_rate(args.size * args.size))
            shared.append(copy_while_written(args.size * args.size, True)[0])
            alone.append(copy_while_written(args.size * args.size, False)[1])
            for name, command in loops.items():  # interleaved, so load changes hit both
                per_frame[name].append(time_per_frame(command, short, long, env))
            print(f"round {r + 1}: gst_vs_c {per_frame['c'][-1] / per_frame['gst'][-1]:6.3f}, "
                  f"one copy thread {per_frame['c'][-1] / per_frame['gst_1thread'][-1]:6.3f}, "
                  f"copy_while_written / written_alone {shared[-1] / alone[-1]:6.3f}")

    rate = {name: 1.0 / statistics.median(times) for name, times in per_frame.items()}
    print(f"frames {args.size} x {args.size} x 8 bit, fast simulated camera, {args.rounds} "
          f"rounds of {short} and {long} frames")
    threads = min(4, max(1, len(os.sched_getaffinity(0)) // 2))
    print(f"c_frames_per_s    {rate['c']:10.1f}")
    print(f"gst_frames_per_s  {rate['gst']:10.1f}   "
          f"({threads} copy thread{'s' if threads > 1 else ''} picked)")
    print(f"gst_vs_c          {rate['gst'] / rate['c']:10.3f}   (goal >= 0.9 at 1024)")
    print(f"gst_1thread_frames_per_s {rate['gst_1thread']:10.1f}")
    print(f"gst_1thread_vs_c  {rate['gst_1thread'] / rate['c']:10.3f}")
    copy = statistics.median(copies)
    print(f"copy_frames_per_s {copy:10.1f}   (one thread's memmove of a frame)")
    print(f"gst_vs_copy       {rate['gst'] / copy:10.3f}")
    ratios = sorted(c / g for c, g in zip(per_frame["c"], per_frame["gst"]))
    print(f"gst_vs_c by round {ratios[0]:.3f} .. {ratios[-1]:.3f}")
    written, read = statistics.median(alone), statistics.median(shared)
    print(f"written_alone_per_s      {written:10.1f}   (one process writes a ring of 8, nobody reads)")
    print(f"copy_while_written_per_s {read:10.1f}   (another process copies each frame out)")
    print(f"copy_while_written_vs_alone {read / written:6.3f}   (the machine's bound for copying)")


if __name__ == "__main__":
    main()
