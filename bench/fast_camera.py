"""What the benchmarks against the C example (examples/continuous.c) share: a simulated
board with the fast camera (frames back to back) in a scratch directory, a context for it,
and the time per frame of a loop, taken from two runs of different lengths so that
start-up drops out."""

import contextlib
import os
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@contextlib.contextmanager
def fast_camera(build, size, camera):
    """Yields (work, env, context, example): a scratch directory, the environment that
    points the library at the machine there, a context of `camera` with a size x size
    window, and the C example's path."""
    with tempfile.TemporaryDirectory() as work:
        machine = os.path.join(work, "machine.txt")
        with open(machine, "w") as f:
            f.write(f"[Board0]\nCameraWidth={size}\nCameraHeight={size}\nCameraFastFrames=1\n")
        env = dict(os.environ, KVVIX716_SIM=machine,
                   KVVIX716_LIBRARY=os.path.join(build, "libkvvix716.so"),
                   KVVIX716_RUNTIME_DIR=os.path.join(work, "rt"),
                   KVVIX716_SETTINGS=os.path.join(work, "settings.ini"),
                   PYTHONPATH=os.path.join(SOURCE, "python"))
        context = os.path.join(work, "fast.dat")
        subprocess.run([sys.executable, "-c",
                        "import sys, kvvix716\n"
                        "with kvvix716.Board(0) as b:\n"
                        "    b.select_camera(sys.argv[2])\n"
                        "    b.set_window(0, 0, int(sys.argv[3]), int(sys.argv[3]))\n"
                        "    b.save_context(sys.argv[1])\n",
                        context, camera, str(size)], env=env, check=True)
        yield work, env, context, os.path.join(build, "examples", "continuous")


def timed(command, env):
    start = time.perf_counter()
    subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def time_per_frame(command, short, long, env):
    """Seconds per frame of `command(n)` (a loop over n frames) without its start-up."""
    t_short = timed(command(short), env)
    t_long = timed(command(long), env)
    return (t_long - t_short) / (long - short)
