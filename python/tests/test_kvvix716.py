"""The kvvix716 module against the default simulated board (and a few others, each in a
process of its own, since the library reads the machine description once per process)."""

import ctypes
import json
import os
import re
import subprocess
import sys
import textwrap
import zlib

import numpy as np
import pytest

import kvvix716
from kvvix716.__main__ import png_bytes

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture
def board():
    with kvvix716.Board(0) as b:
        yield b


def read_pnm(path):
    data = open(path, "rb").read()
    kind, width, height, maxval, rest = data.split(maxsplit=4)
    width, height, maxval = int(width), int(height), int(maxval)
    dtype = np.dtype(">u2") if maxval > 255 else np.uint8
    shape = (height, width, 3) if kind == b"P6" else (height, width)
    return np.frombuffer(rest, dtype=dtype).reshape(shape)


def read_png(path):
    """8-bit grey or RGB PNG without filters, as png_bytes writes it."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        crc = int.from_bytes(data[pos + 8 + length:pos + 12 + length], "big")
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    depth, colour = header[8], header[9]
    channels = 3 if colour == 2 else 1
    rows = np.frombuffer(zlib.decompress(idat), np.uint8).reshape(height, -1)
    assert (rows[:, 0] == 0).all()  # filter "none" on every row
    pixels = rows[:, 1:]
    if depth == 16:
        pixels = pixels.copy().view(">u2")
    return pixels.reshape((height, width, channels) if channels == 3 else (height, width))


def test_frames_share_the_library_buffer(board):
    board.use_camera()
    frames = board.init_hw(frames=3)
    assert len(frames) == 3
    for i, frame in enumerate(frames):
        assert frame.__array_interface__["data"][0] == board.frame_address(i)
        assert not frame.flags.owndata
    board.snap()
    # Bytes written into the buffer behind the array's back show in the array.
    address = board.frame_address(1)
    ctypes.memset(address, 0xA5, 8)
    assert (frames[1][0, :8] == 0xA5).all()
    assert frames[2][0, 8:64].tobytes() == ctypes.string_at(board.frame_address(2) + 8, 56)


def test_a_line_pitch_beyond_the_width_shows_in_the_strides(board):
    board.use_camera()
    frame = board.init_hw(width=1000, height=100, frames=1, pitch=1024)[0]
    assert frame.shape == (100, 1000) and frame.strides == (1024, 1)
    board.snap()
    address = board.frame_address(0)
    for y in (1, 99):
        assert frame[y].tobytes() == ctypes.string_at(address + 1024 * y, 1000)


def test_frame_shape_and_counter_of_a_single_acquisition(board):
    board.use_camera()
    width, height = board.setting(kvvix716.ACQSIZEX), board.setting(kvvix716.ACQSIZEY)
    frames = board.init_hw(frames=4)
    board.acquire()
    board.wait()
    assert board.frame_count() == 4
    for frame in frames:
        assert frame.shape == (height, width) and frame.dtype == np.uint8
    # Each frame carries its own number in its first four pixels, one after the other.
    numbers = [int.from_bytes(f[0, :4].tobytes(), "little") for f in frames]
    assert numbers == list(range(numbers[0], numbers[0] + 4))


def test_pixels_equal_those_kvgrab_writes_through_the_c_api(tmp_path):
    kvgrab = os.environ.get("KVGRAB")
    if not kvgrab:
        pytest.skip("KVGRAB names the kvgrab of the build (set by ctest)")
    c_file, py_file = tmp_path / "c.pgm", tmp_path / "py.png"
    subprocess.run([kvgrab, "snap", "0", "-o", str(c_file)], check=True, capture_output=True)
    run = subprocess.run([sys.executable, "-m", "kvvix716", "snap", "-o", str(py_file)],
                         check=True, capture_output=True, text=True)
    assert "image: " in run.stdout
    expected, got = read_pnm(c_file), read_png(py_file)
    assert got.shape == expected.shape and got.dtype == expected.dtype
    # Each process takes a frame of its own camera, whose pattern moves one step per frame
    # number n (stamped into the first four pixels): equal pixels after that shift.
    n_c, n_py = (int.from_bytes(a[0, :4].tobytes(), "little") for a in (expected, got))
    shifted = (expected.astype(int) + n_py - n_c) % 256
    shifted[0, :4] = got[0, :4]
    assert np.array_equal(got, shifted)


# Cameras of the database on simulated boards of their kind: shape, type and every pixel
# of the diagonal test pattern (x + y + n) mod P, with the frame number n stamped into the
# first four pixels.
SIMULATED_CAMERAS = [
    ("Orvane OC-1024-8 FreeRun", "CameraWidth=1024\nCameraHeight=1024\n", "uint8", 8, False),
    ("Tessaly TX-1024-16", "CameraWidth=1024\nCameraHeight=1024\nCameraBits=16\n", "uint16", 16,
     False),
    ("Tessaly TX-640-12", "CameraWidth=640\nCameraHeight=480\nCameraBits=12\n", "uint16", 12, False),
    ("Brenhold BR-C1024 RGB", "CameraWidth=1024\nCameraHeight=768\nCameraBits=24\n", "uint8", 8,
     True),
]

CHILD = textwrap.dedent("""
    import json, sys, numpy as np, kvvix716
    with kvvix716.Board(0) as b:
        b.use_camera(sys.argv[1])
        b.init_hw(frames=1)
        f = b.snap()
        grey = f[..., 0] if f.ndim == 3 else f
        y, x = np.indices(grey.shape)
        bits = int(sys.argv[2])
        P = 1 << bits
        n = int(grey[1, 0]) - 1               # pixel (0, 1) is n + 1 (window at the origin)
        want = (x + y + n) % P
        bad = (grey != want)
        bad[0, :4] = False
        rgb_ok = True
        if f.ndim == 3:
            rgb_ok = bool(((f[..., 1].astype(int) - f[..., 0]) % 256 == 85)[1:].all()
                          and ((f[..., 2].astype(int) - f[..., 0]) % 256 == 170)[1:].all())
        print(json.dumps({"shape": list(f.shape), "dtype": str(f.dtype), "n": n,
                          "wrong": int(bad.sum()), "rgb": rgb_ok,
                          "address": f.__array_interface__["data"][0] == b.frame_address(0)}))
""")


@pytest.mark.parametrize("camera,machine,dtype,bits,rgb", SIMULATED_CAMERAS,
                         ids=[c[0] for c in SIMULATED_CAMERAS])
def test_pixel_formats(tmp_path, camera, machine, dtype, bits, rgb):
    description = tmp_path / "machine.txt"
    description.write_text("[Board0]\n" + machine)
    env = dict(os.environ, KVVIX716_SIM=str(description),
               KVVIX716_RUNTIME_DIR=str(tmp_path / "rt"))
    run = subprocess.run([sys.executable, "-c", CHILD, camera, str(bits)], env=env,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    result = json.loads(run.stdout)
    height, width = (int(v) for v in re.findall(r"Camera(?:Height|Width)=(\d+)", machine)[::-1])
    assert result["shape"] == ([height, width, 3] if rgb else [height, width])
    assert result["dtype"] == dtype
    assert result["wrong"] == 0
    assert result["rgb"] and result["address"]


ERRORS = [
    ("board number nobody has", lambda b: kvvix716.Board(9), -1),
    ("camera not in the database", lambda b: b.select_camera("No Such Camera"), -48),
    ("buffer before a context", lambda b: b.init_hw(), -7),
    ("trigger mode 4", lambda b: b.set_trigger_modes(4, 1), -24),
    ("trigger input 7", lambda b: b.set_trigger_input(7), -24),
    ("acquisition mode 2", lambda b: (b.use_camera(), b.init_hw(), b.acquire(2)), -24),
    ("setting of channel 4", lambda b: b.setting(kvvix716.ACQFORMAT, 4), -40),
    ("pixel clock far out of range",
     lambda b: (b.use_camera(), b.init_hw(), b.set_pixel_clock(400_000_000)), -46),
    ("second event stream", lambda b: (b.use_camera(), b.init_hw(), b.events(), b.events()), -301),
]


@pytest.mark.parametrize("what,call,code", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors_carry_the_library_code(board, what, call, code):
    with pytest.raises(kvvix716.KvError) as caught:
        call(board)
    assert caught.value.code == code
    assert caught.value.code == kvvix716._lib.lib.kv_GetErrorCode()
    assert caught.value.text


def test_unknown_setting_number_is_refused(board):
    with pytest.raises(ValueError):
        board.setting(99)


def test_frame_end_events_follow_the_frame_counter(board):
    board.use_camera()
    frames = board.init_hw(frames=4)
    seen = 0
    with board.events(kvvix716.IRQ_FRAME_END, timeout=5.0) as events:
        board.acquire(kvvix716.ACQ_CONTINUOUS)
        try:
            for signals in events:
                assert signals >= 1
                seen += signals
                if seen >= 6:
                    break
        finally:
            board.stop()
        count = board.frame_count()
    # Every signal was a frame end, and the counter saw at least as many frames.
    assert count >= seen >= 6
    newest = frames[(count - 1) % 4]
    assert int.from_bytes(newest[0, :4].tobytes(), "little") >= count - 1
    # Closed streams give the board's events back: a new stream may start.
    board.events().close()


def test_snap_command_line_errors_are_one_line_and_status_2():
    run = subprocess.run([sys.executable, "-m", "kvvix716", "snap", "-x"], capture_output=True,
                         text=True)
    assert run.returncode == 2
    assert len(run.stderr.strip().splitlines()) == 1


def test_png_writer_keeps_16_bit_samples(tmp_path):
    frame = (np.arange(12, dtype=np.uint16).reshape(3, 4) * 1000)
    path = tmp_path / "f.png"
    path.write_bytes(png_bytes(frame))
    assert np.array_equal(read_png(path), frame)


AFTER_CLOSE = textwrap.dedent("""
    import numpy as np, kvvix716
    with kvvix716.Board(0) as b:
        b.use_camera()
        first = b.init_hw(frames=2)
        frame = b.snap()
        kept = frame.copy()
        again = b.init_hw(frames=1)      # the first buffer goes
        b.snap()
    # Both buffers and the board are gone; the arrays keep what the board wrote.
    assert np.array_equal(frame, kept)
    assert first[0].shape == kept.shape and int(first[0].sum()) >= 0
    assert again[0].shape == kept.shape and int(again[0].sum()) > 0
    del b
    print("ok")
""")


def test_frames_stay_readable_after_the_board_is_closed():
    # In a process of its own: reading freed memory would end it with a signal.
    run = subprocess.run([sys.executable, "-c", AFTER_CLOSE], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "ok\n"


def test_version_option_names_module_and_library():
    run = subprocess.run([sys.executable, "-m", "kvvix716", "--version"], capture_output=True,
                         text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout == f"kvvix716 {kvvix716.__version__} ({kvvix716.version()})\n"
    assert re.fullmatch(r"\d+\.\d+\.\d+", kvvix716.__version__)


# The default machine's camera follows the camera type the board is set up for: every
# type gives whole frames of its own geometry, bits and taps.
FOLLOWING = [
    ("Tessaly TX-1024-16", [1024, 1024], "uint16", 16, False),
    ("Brenhold BR-C1024 RGB", [768, 1024, 3], "uint8", 8, True),
    ("Orvane OC-2048-8 2Tap", [2048, 2048], "uint8", 8, False),
    ("Orvane OC-1280-10 2Tap Trg.", [1024, 1280], "uint16", 10, False),
    ("Tessaly TX-640-12", [480, 640], "uint16", 12, False),
]


@pytest.mark.parametrize("camera,shape,dtype,bits,rgb", FOLLOWING, ids=[c[0] for c in FOLLOWING])
def test_the_default_camera_follows_the_camera_type(tmp_path, camera, shape, dtype, bits, rgb):
    env = dict(os.environ, KVVIX716_RUNTIME_DIR=str(tmp_path / "rt"))
    env.pop("KVVIX716_SIM", None)
    run = subprocess.run([sys.executable, "-c", CHILD, camera, str(bits)], env=env,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    result = json.loads(run.stdout)
    assert result["shape"] == shape and result["dtype"] == dtype
    assert result["wrong"] == 0 and result["rgb"] and result["address"]


def test_a_camera_the_description_fixes_does_not_follow(tmp_path):
    description = tmp_path / "machine.txt"
    description.write_text("[Board0]\nCameraWidth=1024\nCameraHeight=1024\n")  # 8 bits
    env = dict(os.environ, KVVIX716_SIM=str(description), KVVIX716_RUNTIME_DIR=str(tmp_path / "rt"))
    run = subprocess.run([sys.executable, "-c", CHILD, "Tessaly TX-1024-16", "16"], env=env,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert json.loads(run.stdout)["wrong"] > 0


def test_snap_refuses_an_image_name_it_cannot_tell(tmp_path):
    target = tmp_path / "frame.jpg"
    run = subprocess.run([sys.executable, "-m", "kvvix716", "snap", "-o", str(target)],
                         capture_output=True, text=True)
    assert run.returncode == 2 and not target.exists()
    assert run.stderr.strip().endswith("its name ends in .pgm, .ppm, .pnm or .png")


SERIAL = textwrap.dedent("""
    import json, kvvix716
    with kvvix716.SerialPort(0) as port:
        replies = [port.command("HELP"), port.command("ID?"), port.command("EXP=2500")]
    print(json.dumps(replies))
""")


def test_serial_replies_are_read_whole_on_a_fresh_machine(tmp_path):
    # A runtime directory of its own: no program has opened the board yet.
    env = dict(os.environ, KVVIX716_RUNTIME_DIR=str(tmp_path / "rt"))
    env.pop("KVVIX716_SIM", None)
    run = subprocess.run([sys.executable, "-c", SERIAL], env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert json.loads(run.stdout) == [
        "COMMANDS ID? EXP? EXP=<us> GAIN? GAIN=<dB> PAT? PAT=<n> HELP",
        "ID=SimCam 1024x1024 8-bit,FW 1.00", "EXP=2500"]

def test_replace_file_keeps_mode_and_owner_and_replaces_a_link(tmp_path):
    from kvvix716._files import replace_file
    path = tmp_path / "image.pgm"
    path.write_bytes(b"old contents")
    if os.geteuid() == 0:  # root rewriting another user's file must not take it over
        os.chown(path, 4321, 5432)
    os.chmod(path, 0o2750)
    replace_file(str(path), b"new")
    st = os.stat(path)
    assert path.read_bytes() == b"new"
    assert st.st_mode & 0o7777 == 0o2750
    if os.geteuid() == 0:
        assert (st.st_uid, st.st_gid) == (4321, 5432)
    link = tmp_path / "link"
    link.symlink_to(path.name)
    replace_file(str(link), b"in place of the link")
    assert not link.is_symlink() and link.read_bytes() == b"in place of the link"
    assert path.read_bytes() == b"new"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["image.pgm", "link"]
    old_mask = os.umask(0o027)
    try:
        replace_file(str(tmp_path / "new.pgm"), b"made")
    finally:
        os.umask(old_mask)
    assert os.stat(tmp_path / "new.pgm").st_mode & 0o7777 == 0o640


def test_replace_file_refuses_what_is_no_regular_file_and_leaves_nothing(tmp_path):
    from kvvix716._files import replace_file
    os.mkfifo(tmp_path / "fifo")
    (tmp_path / "dir").mkdir()
    for name in ("fifo", "dir"):
        with pytest.raises(OSError):
            replace_file(str(tmp_path / name), b"x")
    (tmp_path / "keep").write_bytes(b"old")
    with pytest.raises(TypeError):  # a failed write leaves the old file
        replace_file(str(tmp_path / "keep"), "not bytes")
    assert (tmp_path / "keep").read_bytes() == b"old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["dir", "fifo", "keep"]


class EndlessCamera:
    """Stands in for the library's serial calls: every read gives the next byte of
    `stream`, repeated for ever."""

    def __init__(self, stream):
        self.stream = stream
        self.sent = 0

    def clSerialRead(self, ref, buffer, size, timeout_ms):
        buffer[0] = self.stream[self.sent % len(self.stream)]
        self.sent += 1
        return 0

    def clSerialClose(self, ref):
        pass


@pytest.fixture
def fake_port(monkeypatch):
    made = []

    def make(stream, **limits):
        monkeypatch.setattr(kvvix716, "lib", EndlessCamera(stream))
        port = object.__new__(kvvix716.SerialPort)
        port.port, port.timeout, port.quiet = 0, 2.0, 0.3
        port.reply_limit = limits.get("time", 10.0)
        port.reply_limit_bytes = limits.get("size", 64)
        port._ref = ctypes.c_void_p(1)
        made.append(port)
        return port
    yield make
    for port in made:  # no reference of the stand-in reaches the real library
        port._ref = None


# A camera that never sends its prompt is cut off at the length or the time limit, and what
# came is kept; a reply with its prompt is whole.
@pytest.mark.parametrize("limits, cut", [({"size": 64}, 64), ({"time": 0.2, "size": 1 << 40}, None)])
def test_an_endless_reply_is_cut_and_kept(fake_port, limits, cut):
    port = fake_port(b"x", **limits)
    with pytest.raises(kvvix716.ReplyCut) as caught:
        port.read_reply()
    reply = caught.value.reply
    assert reply and set(reply) == {ord("x")}
    if cut is not None:
        assert len(reply) == cut
    assert "cut" in str(caught.value)


def test_a_reply_with_its_prompt_is_whole(fake_port):
    assert fake_port(b"EXP=1\r\n>").read_reply() == b"EXP=1"
