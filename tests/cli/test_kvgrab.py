"""kvgrab against the default simulated board, each test on a fresh machine of its own
(a private runtime directory: no program has opened the board yet)."""

import os
import re
import shutil
import subprocess

import pytest

KVGRAB = os.environ.get("KVGRAB")
CONTEXTS = os.environ.get("KV_CONTEXTS")
pytestmark = pytest.mark.skipif(not KVGRAB, reason="KVGRAB names the kvgrab of the build")


@pytest.fixture
def run(tmp_path):
    env = dict(os.environ, KVVIX716_RUNTIME_DIR=str(tmp_path / "rt"),
               KVVIX716_SETTINGS=str(tmp_path / "none.ini"))
    env.pop("KVVIX716_SIM", None)

    def kvgrab(*args, status=0, sim=None, stderr=None):
        e = dict(env, KVVIX716_SIM=sim) if sim else env
        done = subprocess.run([KVGRAB, *args], env=e, capture_output=True, text=True,
                              timeout=60)
        assert done.returncode == status, (args, done.stdout, done.stderr)
        if stderr is not None:
            stderr.append(done.stderr)
        return done.stdout
    return kvgrab


def cameras(run, sim=None):
    """name -> (width, lines or None) of `kvgrab cameras 0`."""
    found = {}
    for line in run("cameras", "0", sim=sim).splitlines()[1:]:
        m = re.match(r"\d+\s+(.+?)\s+(\d+)(?:x(\d+)| line)\s+\d+\s", line)
        found[m.group(1)] = (int(m.group(2)), int(m.group(3)) if m.group(3) else None)
    return found


def shown(run, path):
    text = run("context", "show", "0", str(path))
    camera = re.search(r"^camera +(.+)$", text, re.M).group(1)
    w, h = re.search(r"^window +x 0, y 0, (\d+) x (\d+)$", text, re.M).groups()
    return camera, int(w), int(h)


def test_context_save_without_a_camera_writes_the_first_camera_that_loads(run, tmp_path):
    path = tmp_path / "my.dat"
    assert run("context", "save", "0", str(path)).startswith(f"saved {path} (camera ")
    first, (width, lines) = next(iter(cameras(run).items()))
    assert shown(run, path) == (first, width, lines)
    # A snap with the file gives the same frame as one without.
    with_file = run("snap", "0", "-c", str(path), "-o", str(tmp_path / "a.pgm")).splitlines()[0]
    without = run("snap", "0", "-o", str(tmp_path / "b.pgm")).splitlines()[0]
    assert with_file == without == f'board 0, camera "{first}": {width} x {lines}, 8 bits'


@pytest.mark.parametrize("camera", ["Tessaly TX-1024-16", "Orvane OC-2048-8 2Tap",
                                    "Brenhold BR-C1024 RGB"])
def test_context_save_of_a_camera_keeps_its_whole_frame(run, tmp_path, camera):
    path = tmp_path / "cam.dat"
    run("context", "save", "0", str(path), camera)
    width, lines = cameras(run)[camera]
    assert shown(run, path) == (camera, width, lines)


def test_a_failed_save_leaves_the_old_file_and_nothing_beside_it(run, tmp_path):
    path = tmp_path / "keep.dat"
    path.write_text("old\n")
    run("context", "save", "0", str(path), "No Such Camera", status=1)
    assert path.read_text() == "old\n"
    assert sorted(os.listdir(tmp_path)) == ["keep.dat", "rt"]
    run("context", "save", "0", str(tmp_path / "missing" / "x.dat"), status=1)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    run("context", "save", "0", str(fifo), status=1)  # refused at once, never opened
    # A context that replaces another keeps its mode.
    path.chmod(0o600)
    run("context", "save", "0", str(path))
    assert path.stat().st_mode & 0o777 == 0o600 and path.read_bytes() != b"old\n"


# Boards of the base design, which take other camera types than the default board: an
# M4K2 100 without memory module (firmware "m4k2") and with one ("m4k2_so").
BASE_DESIGN_BOARDS = ["[Board0]\nIdentifier=K-M4K2-100A\nMemoryModule=0\n",
                      "[Board0]\nIdentifier=K-M4K2-100A\nMemoryModule=1\n"]


def test_ready_contexts_load_with_the_cameras_whole_frame(run, tmp_path):
    if not CONTEXTS:
        pytest.skip("KV_CONTEXTS names the build's ready contexts")
    boards = {None: cameras(run)}
    for i, text in enumerate(BASE_DESIGN_BOARDS):
        machine = tmp_path / f"base{i}.txt"
        machine.write_text(text)
        boards[str(machine)] = cameras(run, sim=str(machine))
    assert set(boards[None]).isdisjoint(boards[str(tmp_path / "base0.txt")])
    # One context per camera type that any of the boards takes, and no other.
    files = {}
    for name in sorted(f for f in os.listdir(CONTEXTS) if f.endswith(".dat")):
        camera, width, height = shown(run, os.path.join(CONTEXTS, name))
        assert camera not in files
        files[camera] = (os.path.join(CONTEXTS, name), width, height)
    assert set(files) == set().union(*boards.values())
    # Each loads on every board that takes its camera and gives the camera's whole frame.
    for sim, supported in boards.items():
        for camera, (width, lines) in supported.items():
            path, w, h = files[camera]
            assert (w, h) == (width, lines or h)
            out = run("snap", "0", "-c", path, "-o", str(tmp_path / "f.png"), sim=sim)
            assert out.startswith(f'board 0, camera "{camera}": {width} x {h}, '), out
    # A board of the other family refuses it: the files are not all for one board.
    halvik = files["Halvik HV-768-8"][0]
    run("snap", "0", "-c", halvik, "-o", str(tmp_path / "f.pgm"), status=1)


def test_serial_reply_is_read_to_its_end_on_a_fresh_machine(run):
    # HELP's reply holds '>' characters; all of it is one reply, none left for ID?.
    assert run("serial", "0", "HELP") == \
        "COMMANDS ID? EXP? EXP=<us> GAIN? GAIN=<dB> PAT? PAT=<n> HELP\n"
    assert run("serial", "0", "ID?") == "ID=SimCam 1024x1024 8-bit,FW 1.00\n"
    assert run("serial", "0", "EXP=2500") == "EXP=2500\n"


# A camera that keeps sending without its prompt (a stand-in for the library's serial read,
# preloaded) is cut off: kvgrab prints what came, says so and fails.
ENDLESS_READ = r"""
#include <stdint.h>
int32_t clSerialRead(void* ref, char* buffer, uint32_t* size, uint32_t timeout) {
    (void)ref; (void)timeout;
    for (uint32_t i = 0; i < *size; ++i) buffer[i] = 'x';
    return 0;
}
"""


@pytest.mark.skipif(not shutil.which("cc"), reason="needs a C compiler for the stand-in")
def test_an_endless_serial_reply_is_cut(tmp_path):
    source, shim = tmp_path / "endless.c", tmp_path / "endless.so"
    source.write_text(ENDLESS_READ)
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(shim), str(source)], check=True)
    env = dict(os.environ, KVVIX716_RUNTIME_DIR=str(tmp_path / "rt"),
               KVVIX716_SETTINGS=str(tmp_path / "none.ini"), LD_PRELOAD=str(shim),
               # An instrumented kvgrab lets a library come before its sanitizer runtime.
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
    env.pop("KVVIX716_SIM", None)
    done = subprocess.run([KVGRAB, "serial", "0", "ID?"], env=env, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 1, done.stderr
    assert done.stdout == "x" * 65536 + "\n"
    assert "the reply was cut after 65536 bytes" in done.stderr


def test_snap_names_a_fixed_simulated_camera_that_differs(run, tmp_path):
    context = tmp_path / "sixteen.dat"
    run("context", "save", "0", str(context), "Tessaly TX-1024-16")
    machine = tmp_path / "machine.txt"
    machine.write_text("[Board0]\nCameraBits=8\n")
    errors = []
    run("snap", "0", "-c", str(context), "-o", str(tmp_path / "f.pgm"), sim=str(machine),
        stderr=errors)
    assert errors[-1] == (
        f"kvgrab: note: the simulated camera of board 0 is fixed by {machine} at 1024 x 1024, "
        '8 bits, but camera type "Tessaly TX-1024-16" is 1024 x 1024, 16 bits: frames are '
        "not whole (leave the Camera keys out to have the camera follow the type)\n")
    # A camera that follows (no Camera keys) or one that fits gets no note.
    for text in ("[Board0]\nCameraModel=Mine\n", "[Board0]\nCameraBits=16\n"):
        machine.write_text(text)
        run("snap", "0", "-c", str(context), "-o", str(tmp_path / "f.pgm"), sim=str(machine),
            stderr=errors)
        assert errors[-1] == ""


def test_json_output_of_list_info_cameras_and_grab(run):
    import json
    listed = json.loads(run("list", "--json"))
    assert [b["board"] for b in listed["boards"]] == [0]
    assert listed["boards"][0]["identifier"] == "K-M4K2-200A"
    assert listed["serial_ports"] == [{"port": 0, "identifier": "K-M4K2-200A Hex: 0"}]
    info = json.loads(run("info", "0", "--json"))
    assert info["vendor_id"] == 0x1FCB and info["names"][0]["instance"] == 0
    cams = json.loads(run("cameras", "--json", "0"))
    table = cameras(run)
    assert [c["name"] for c in cams] == list(table)
    for c in cams:
        assert (c["width"], c["lines"]) == table[c["name"]]
    summary = json.loads(run("grab", "0", "-n", "5", "--json"))
    assert summary["frames"] >= 5 and summary["missed"] == 0
    assert summary["camera"] == cams[0]["name"] and summary["width"] == cams[0]["width"]


def test_grab_rewrites_its_line_on_a_terminal_and_writes_lines_to_a_pipe(tmp_path):
    import pty
    env = dict(os.environ, KVVIX716_RUNTIME_DIR=str(tmp_path / "rt"))
    env.pop("KVVIX716_SIM", None)
    piped = subprocess.run([KVGRAB, "grab", "0", "-n", "60"], env=env, capture_output=True,
                           text=True, timeout=60)
    assert piped.returncode == 0 and "\r" not in piped.stdout
    assert re.search(r"^[\d.]+ frames/s, frame counter \d+, missed \d+, CPU", piped.stdout, re.M)
    out = bytearray()
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(KVGRAB, [KVGRAB, "grab", "0", "-n", "60"], env)
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    assert b"\r" in out and b"\x1b[K" in out


COMPLETION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                          "completion")


@pytest.mark.parametrize("tool,words,expected", [
    ("kvgrab", ["kvgrab", "sn"], ["snap"]),
    ("kvgrab", ["kvgrab", "snap", "0", "--o"], ["--output"]),
    ("kvgrab", ["kvgrab", "grab", "0", "--j"], ["--json"]),
    ("kvgrab", ["kvgrab", "context", "s"], ["save", "show"]),
    ("kvgrab", ["kvgrab", "info", "1"], ["1", "10", "11", "12", "13", "14", "15"]),
    ("kvfw", ["kvfw", "ver"], ["verify"]),
    ("kvfw", ["kvfw", "create", "out.frw", "--d"], ["--depend"]),
    ("kvinst", ["kvinst", "--r"], ["--report-os"]),
    ("kvhard", ["kvhard", "r"], ["read"]),
    ("kvhard", ["kvhard", "read", "00:03.0", "2", "d"], ["dword"]),
    ("m4k2_cfg", ["m4k2_cfg", "--"], ["--help", "--verbose"]),
])
def test_bash_completion(tool, words, expected):
    script = (f"source {os.path.join(COMPLETION, tool)}; COMP_WORDS=({' '.join(words)}); "
              f"COMP_CWORD={len(words) - 1}; _{tool}; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
    done = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    assert sorted(done.stdout.split()) == expected


def test_bash_completion_of_kvhard_names_the_devices_of_its_sysfs(tmp_path):
    devices = tmp_path / "bus" / "pci" / "devices"
    for name in ("0000:00:03.0", "0000:02:00.0", "0000:02:01.0"):
        (devices / name).mkdir(parents=True)
    script = (f"source {os.path.join(COMPLETION, 'kvhard')}; KVH_SYSFS={tmp_path}; "
              "COMP_WORDS=(kvhard read 0000:02); COMP_CWORD=2; _kvhard; "
              "printf '%s\\n' \"${COMPREPLY[@]}\"")
    done = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    assert sorted(done.stdout.split()) == ["0000:02:00.0", "0000:02:01.0"]
