"""Every code block of README.md and docs/*.md, run as printed against the installed
package (installed here into a scratch prefix; the documents' /usr/local and /opt/m4k2
stand for it). A block this file does not know fails: each block says how it is checked.

C blocks that are parts of a program run inside a main() with the board the text
before them set up; shell blocks run with bash -e in a scratch directory."""

import os
import re
import subprocess
import textwrap

import pytest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("KV_BUILD_DIR")
CC = os.environ.get("KV_CC", "cc")
DOCUMENTS = ["README.md"] + sorted(
    os.path.join("docs", f) for f in os.listdir(os.path.join(SOURCE, "docs")) if f.endswith(".md"))
CONTEXT = "/usr/local/share/kvvix716/contexts/orvane_oc-1024-8_freerun.dat"


def blocks():
    found = []
    for doc in DOCUMENTS:
        lines = open(os.path.join(SOURCE, doc), encoding="utf-8").read().split("\n")
        i = 0
        while i < len(lines):
            m = re.match(r"^```(\w*)\s*$", lines[i])
            if m:
                j = i + 1
                while not lines[j].startswith("```"):
                    j += 1
                found.append((doc, i + 1, m.group(1), "\n".join(lines[i + 1:j]) + "\n"))
                i = j
            i += 1
    return found


# How each block is checked, by document and the block's first line.
#   run-sh           bash -e, as printed
#   c-program        a whole program's body: main() around it
#   c-board          main() that opened board 0 and loaded a ready context first
#   c-frames         ... and made a buffer of 4 frames in `frames`
#   python, python-board   python3, alone or after `board` was opened and set up
#   settings         the settings file as printed switches the trace log on
#   settings-excerpt a part of a settings file: no line of it is warned about
#   cmake-fragment   a project around it, building the README's C program as app.c
#   files            every path listed is installed
#   source-folders   every folder the layer diagram names is a folder of src/
#   inf-excerpt      every line stands in the installed INF file
#   sim-description  the machine description makes the boards it says
#   serial-exchange  the camera answers as shown
#   synopsis         each line starts with an installed tool (placeholders in it)
#   not-run: why     changes the machine, needs hardware or is what CI itself runs
HOW = {
    ("README.md", "bash scripts/build.sh run"): "not-run: the build and CI themselves",
    ("README.md", "kvgrab version"): "run-sh",
    ("README.md", "#include <kvvix716.h>"): "c-program",
    ("README.md", "int number = 0;"): "c-board",
    ("README.md", "cmake --install build --prefix /opt/m4k2"): "install",
    ("README.md", "cmake --build build -j2 && (cd build && cpack -G DEB)"):
        "not-run: tests/deb makes and checks the package; installing it changes the machine",
    ("README.md", "export PKG_CONFIG_PATH=/opt/m4k2/lib/pkgconfig"): "run-sh-app",
    ("README.md", "find_package(kvvix716 2.7 REQUIRED)"): "cmake-fragment",
    ("README.md", "cmake -S /opt/m4k2/share/doc/m4k2/examples -B examples-build"): "run-sh",
    ("README.md", "import kvvix716"): "python",
    ("README.md", "[Software\\Korvel\\kvvix716\\Trace]"): "settings",
    ("README.md", "cmake -S . -B build && cmake --build build -j2 && ctest --test-dir build"):
        "not-run: the build and CI themselves",
    ("docs/acquisition_and_events.md", "kv_Acquire(board, KV_ACQ_SINGLE);"): "c-frames",
    ("docs/acquisition_and_events.md", "int fd = eventfd(0, EFD_CLOEXEC), mask = KV_IRQ_FRAME_END;"):
        "c-frames",
    ("docs/acquisition_and_events.md", "void on_event(uint32_t status, uint32_t events, void* user)"):
        "c-frames",
    ("docs/buffers.md", "int number = 0;"): "c-board",
    ("docs/buffers.md", "int w = 1024, h = 1024, count = 4, number = 0;"): "c-frames",
    ("docs/architecture.md", "api/      the exported functions"): "source-folders",
    ("docs/camera_link_serial.md", "<prefix>/lib/libclser_kv.so.2.7.1"): "files",
    ("docs/context_files.md", "kv_SelectCamera(board, \"Orvane OC-1024-8 FreeRun\");"): "c-board",
    ("docs/driver_installation.md", "kvinst --debug /usr/local/share/kvvix716/m4k2.inf"):
        "not-run: binds real PCI devices (as root); kvinst's tests run it on a fake sysfs",
    ("docs/driver_installation.md", "result: 0"): "not-run: output of the command above",
    ("docs/driver_installation.md", "    Driver : vfio-pci (loaded)"):
        "not-run: lines of the --debug log of the command above",
    ("docs/driver_installation.md", "echo > /sys/bus/pci/devices/0000:03:00.0/driver_override"):
        "not-run: changes the machine's PCI drivers",
    ("docs/driver_installation.md", "[Linux]"): "inf-excerpt",
    ("README.md", "export GST_PLUGIN_PATH=/opt/m4k2/lib/gstreamer-1.0"): "run-sh",
    ("README.md", "gst-launch-1.0 kvvix716src ! videoconvert ! autovideosink"):
        "not-run: needs a display; gst's tests run the element",
    ("README.md", "gst-launch-1.0 kvvix716src num-buffers=100"):
        "not-run: its last line records until Ctrl-C; gst's tests record frames",
    ("README.md", "# on the machine with the board"):
        "not-run: two machines and a display; gst's tests stream on one",
    ("docs/gstreamer.md", 'src = pipeline.get_by_name("cam")'):
        "not-run: a part of a PyGObject program; gst's tests send the signal",
    ("docs/performance.md", "build/bench/kv_bench"):
        "not-run: the benchmark, in the build tree; bench/ runs it",
    ("docs/hardware_access.md", "#include <kv_hard.h>"): "c-program-kv_hard",
    ("docs/hardware_access.md", "kvhard list"): "synopsis",
    ("docs/locking.md", "groupadd --system kvgrab"):
        "not-run: system administration (groups, /dev/shm)",
    ("docs/locking.md", "d /dev/shm/kvvix716 2770 root kvgrab -"):
        "not-run: a line of a tmpfiles.d file",
    ("docs/opening_a_board.md", "#include <kvvix716.h>"): "c-program",
    ("docs/python.md", "import kvvix716"): "python",
    ("docs/python.md", "PYTHONPATH=/opt/m4k2/lib/python3/dist-packages python3 -c"): "run-sh",
    ("docs/python.md", "python3 -m pip install --no-build-isolation --no-deps python/"):
        "not-run: installs into the system's Python; tests/install pip-installs the module",
    ("docs/python.md", "board.init_hw(frames=8)"): "python-board",
    ("docs/python.md", "import kvvix716\nwith kvvix716.SerialPort(0) as port:"): "python",
    ("docs/python.md", "python3 -m kvvix716 snap -o frame.png"): "run-sh-context",
    ("docs/real_boards.md", "kvgrab list                                   # the board"):
        "not-run: a real board bound to vfio-pci",
    ("docs/real_boards.md", "[Software\\Korvel\\kvvix716\\Vfio\\Device0]"): "settings-excerpt",
    ("docs/real_boards.md", "bash scripts/guest.sh"):
        "not-run: boots a QEMU guest with an emulated IOMMU; the guest test does it",
    ("docs/simulated_camera_protocol.md", "> EXP=2500<CR>"): "serial-exchange",
    ("docs/simulated_machine.md", "; two boards, the second one numbered 1 by its switch"):
        "sim-description",
}


def how(doc, text):
    """The kind of the block: the longest key that begins it (keys may span lines)."""
    found = [(len(start), kind) for (d, start), kind in HOW.items()
             if d == doc and text.startswith(start)]
    return max(found)[1] if found else None


@pytest.fixture(scope="session")
def prefix(tmp_path_factory):
    if not BUILD:
        pytest.skip("KV_BUILD_DIR names the build to install")
    root = tmp_path_factory.mktemp("installed")
    # What the README's install block does, with this build and a scratch prefix.
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(root)], check=True,
                   capture_output=True)
    return str(root)


@pytest.fixture
def env(prefix, tmp_path):
    e = dict(os.environ)
    for name in ("KVVIX716_LIBRARY", "KVVIX716_SIM", "LD_LIBRARY_PATH", "PYTHONPATH"):
        e.pop(name, None)
    # The path of a fresh machine, with the installed tools in front.
    e.update(PATH=prefix + "/bin:/usr/local/bin:/usr/bin:/bin",
             KVVIX716_RUNTIME_DIR=str(tmp_path / "rt"),
             KVVIX716_SETTINGS=str(tmp_path / "none.ini"),
             PYTHONPATH=prefix + "/lib/python3/dist-packages")
    return e


def placed(text, prefix):
    return text.replace("/opt/m4k2", prefix).replace("/usr/local", prefix).replace(
        "<prefix>", prefix)


def sh(script, env, cwd):
    done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], env=env, cwd=cwd,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"{script}\n{done.stdout}\n{done.stderr}"
    return done.stdout


def c_program(text, prefix, setup="", libs="kvvix716"):
    """main() around a block: its #include lines and one-line function definitions go in
    front, its statements inside after `setup`."""
    heads, body = [], []
    for line in text.split("\n"):
        if line.startswith("#include") or re.match(r"^\w[\w\s*]*\(.*\)\s*\{.*\}\s*$", line):
            heads.append(line)
        else:
            body.append("    " + line)
    return textwrap.dedent("""\
        #include <poll.h>
        #include <stdint.h>
        #include <stdio.h>
        #include <stdlib.h>
        #include <string.h>
        #include <sys/eventfd.h>
        #include <unistd.h>
        #include <%s.h>
        """) % libs + "\n".join(heads) + "\nint main(void) {\n    void* user = NULL;\n    (void)user;\n" + \
        setup + "\n".join(body) + "\n    return 0;\n}\n"


BOARD = f"""    int board = kv_OpenHW(0, 0);
    if (board < 0 || kv_InitContext(board, "{CONTEXT}") != 0) return 1;
"""
FRAMES = BOARD + """    int frames_number = 0;
    uint64_t* frames = kv_InitHW(board, NULL, 0, 0, 4, 0, &frames_number);
    if (!frames) return 1;
    (void)frames;
"""


def build_and_run(source, prefix, env, cwd, lib="kvvix716"):
    path = os.path.join(cwd, "program.c")
    open(path, "w").write(source)
    libdir = prefix + "/lib"
    subprocess.run([CC, "-std=gnu11", "-o", os.path.join(cwd, "program"), path,
                    "-I" + prefix + "/include", "-L" + libdir, "-l" + lib,
                    "-Wl,-rpath," + libdir], check=True, capture_output=True, text=True)
    done = subprocess.run([os.path.join(cwd, "program")], env=env, cwd=cwd, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, source + done.stdout + done.stderr
    return done.stdout


def readme_program(prefix):
    """The README's first C block, the program the build blocks compile as app.c."""
    text = next(t for d, _, lang, t in blocks() if d == "README.md" and lang == "c")
    return c_program(placed(text, prefix), prefix)


ALL = blocks()


def test_every_block_says_how_it_is_checked():
    unknown = [f"{d}:{line}: {t.splitlines()[0]}" for d, line, _, t in ALL if not how(d, t)]
    assert not unknown, "blocks without an entry in HOW:\n" + "\n".join(unknown)


@pytest.mark.parametrize("doc,line,lang,text", ALL, ids=[f"{b[0]}:{b[1]}" for b in ALL])
def test_block(doc, line, lang, text, prefix, env, tmp_path):
    kind = how(doc, text)
    if kind is None:
        pytest.fail("no entry in HOW")
    if kind.startswith("not-run:"):
        pytest.skip(kind)
    cwd = str(tmp_path)
    text_here = placed(text, prefix)
    if kind == "install":
        assert os.path.exists(prefix + "/lib/libkvvix716.so.2")
    elif kind == "run-sh":
        sh(text_here, env, cwd)
    elif kind == "run-sh-app":
        open(os.path.join(cwd, "app.c"), "w").write(readme_program(prefix))
        sh(text_here + "\n./a.out\n", env, cwd)
    elif kind == "run-sh-context":
        sh(f"kvgrab context save 0 my.dat\n{text_here}", env, cwd)
    elif kind == "c-program":
        build_and_run(c_program(text_here, prefix), prefix, env, cwd)
    elif kind == "c-program-kv_hard":
        build_and_run(c_program(text_here, prefix, libs="kv_hard"), prefix, env, cwd,
                      lib="kv_hard")
    elif kind in ("c-board", "c-frames"):
        setup = placed(BOARD if kind == "c-board" else FRAMES, prefix)
        build_and_run(c_program(text_here, prefix, setup), prefix, env, cwd)
    elif kind == "python":
        sh(f"python3 - <<'EOF'\n{text_here}EOF\n", env, cwd)
    elif kind == "python-board":
        setup = "import kvvix716\nboard = kvvix716.Board(0)\nboard.use_camera()\n"
        sh(f"python3 - <<'EOF'\n{setup}{text_here}board.close()\nEOF\n", env, cwd)
    elif kind == "settings":
        open(os.path.join(cwd, "settings.ini"), "w").write(text)
        env["KVVIX716_SETTINGS"] = os.path.join(cwd, "settings.ini")
        sh("kvgrab list > /dev/null", env, cwd)
        log = open(os.path.join(cwd, "LogFile.txt")).read()
        assert "): kv_GetBoardInfo" in log, log
    elif kind == "settings-excerpt":
        # Every line of it is usable: the library warns about none of them.
        path = os.path.join(cwd, "settings.ini")
        open(path, "w").write("[Software\\Korvel\\kvvix716\\Trace]\nLevel=0\n" + text)
        env["KVVIX716_SETTINGS"] = path
        sh("kvgrab list > /dev/null", env, cwd)
        log = os.path.join(cwd, "LogFile.txt")
        assert os.path.exists(log)
        assert "settings file" not in open(log).read()
    elif kind == "cmake-fragment":
        os.makedirs(os.path.join(cwd, "app"))
        open(os.path.join(cwd, "app", "app.c"), "w").write(readme_program(prefix))
        open(os.path.join(cwd, "app", "CMakeLists.txt"), "w").write(
            "cmake_minimum_required(VERSION 3.20)\nproject(app C)\nadd_executable(app app.c)\n"
            + text)
        sh(f"cmake -S app -B app-build -DCMAKE_PREFIX_PATH={prefix} -DCMAKE_C_COMPILER={CC} "
           "> /dev/null\ncmake --build app-build > /dev/null\napp-build/app", env, cwd)
    elif kind == "files":
        for entry in text_here.split("\n"):
            path = entry.split()[0] if entry.strip() else None
            if path:
                assert os.path.lexists(path), path
    elif kind == "source-folders":
        for entry in text.split("\n"):
            if re.match(r"^\w+/ ", entry):
                assert os.path.isdir(os.path.join(SOURCE, "src", entry.split()[0])), entry
    elif kind == "inf-excerpt":
        inf = open(prefix + "/share/kvvix716/m4k2.inf", encoding="latin-1").read()
        for entry in text.split("\n"):
            if entry.strip():
                assert entry in inf, entry
    elif kind == "synopsis":
        for entry in text.split("\n"):
            if entry.strip():
                assert os.path.exists(prefix + "/bin/" + entry.split()[0]), entry
    elif kind == "sim-description":
        open(os.path.join(cwd, "machine.txt"), "w").write(text)
        env["KVVIX716_SIM"] = os.path.join(cwd, "machine.txt")
        listed = sh("kvgrab list", env, cwd)
        table = listed.split("\n\n")[0].splitlines()[1:]  # the boards, before the serial ports
        numbers = [int(l.split()[0]) for l in table]
        assert numbers == [0, 1], listed
    elif kind == "serial-exchange":
        sent = re.match(r"^> (.*)<CR>$", text.split("\n")[0]).group(1)
        wanted = re.match(r"^< (.*)<CR><LF>>$", text.split("\n")[1]).group(1)
        assert sh(f"kvgrab serial 0 '{sent}'", env, cwd) == wanted + "\n"
    else:
        pytest.fail(f"unknown kind {kind}")
