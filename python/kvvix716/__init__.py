"""Python access to the M4K2 grabber library libkvvix716 (ctypes, no compiled extension).

    import kvvix716
    with kvvix716.Board(0) as board:
        board.use_camera()               # first supported camera, whole frame
        board.init_hw(frames=1)
        frame = board.snap()             # NumPy array the board writes into

The library is looked for in this order: the file named by $KVVIX716_LIBRARY; the library
of the same installation (lib/ of the prefix the module was installed under); the loader's
search path (LD_LIBRARY_PATH, ld.so.cache) as libkvvix716.so.2.

Frames are NumPy arrays over the memory the board writes into: no copy is made. That
memory belongs to the arrays (the module lends it to the library), so a frame stays
readable after init_hw is called again or the board is closed; it then keeps the last
image the board wrote into it.
"""

import ctypes
import os
import select
import tempfile
import time

import numpy as np

from ._lib import CamFeatures, lib

__all__ = ["Board", "KvError", "version", "board_count", "EventStream", "SerialPort",
           "ReplyCut"]

# The package's version (the build checks it against the project's).
__version__ = "2.7.1"

# kv_Acquire modes
ACQ_SINGLE = 0
ACQ_CONTINUOUS = 1
ACQ_STOP = 3

# event bits of kv_SetIrqEvents
IRQ_FRAME_END = 0x01
IRQ_ACQ_END = 0x02
IRQ_FRAME_START = 0x04
IRQ_TRIGGER = 0x10

# setting numbers of kv_GetSetting
ACQSIZEX = 1
ACQSIZEY = 2
ACQORGX = 3
ACQORGY = 4
CAMLINELENGTH = 5
CAMLINESPERFRAME = 6
CAMERAPORT = 7
ACQSTATE = 21
EXTTRIGGER = 24
ACQFORMAT = 25
PIXELSIZE = 27
ADDRESSWIDTH = 28
FRAMECOUNT = 29
LINEPITCH = 30
SYNCPORT = 37
MEMPIXELSIZE = 48
PACKINGMODE = 49
BUFFERSIZE = 52
LINETRIGGERMODE = 64
FRAMETRIGGERMODE = 65
SWAPRGB = 66
_SETTINGS = {1, 2, 3, 4, 5, 6, 7, 21, 24, 25, 27, 28, 29, 30, 37, 42, 43, 44, 45, 48, 49, 52,
             64, 65, 66}


class _Closable:
    """A context manager that closes itself, also when it is collected."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # the library may be gone at interpreter exit
            pass


class KvError(Exception):
    """A failed library call: `code` is the library's error code, `text` its message."""

    def __init__(self, function, code, text):
        super().__init__(f"{function} failed (error {code}): {text}")
        self.function = function
        self.code = code
        self.text = text


def _raise(function):
    text = ctypes.create_string_buffer(256)
    code = lib.kv_GetErrorCodeEx(text, len(text))
    raise KvError(function, code, text.value.decode("latin-1"))


def _check(function, result, *args):
    """Calls the library function; a result of -1 raises KvError."""
    value = getattr(lib, function)(*args)
    if value == result:
        _raise(function)
    return value


def version():
    """The library's revision text, e.g. "DLL Version V. 2.7 (Build 1)"."""
    major, minor = ctypes.c_int(), ctypes.c_int()
    return lib.kv_GetSWRevision(ctypes.byref(major), ctypes.byref(minor)).decode("latin-1")


def board_count():
    """Number of boards the library finds."""
    return lib.kv_GetNumOfBoards()


def _layout(mem_bits):
    """dtype, bytes per pixel and the trailing shape of one pixel for a memory format."""
    if mem_bits <= 8:
        return np.uint8, 1, ()
    if mem_bits <= 16:
        return np.dtype("<u2"), 2, ()
    if mem_bits <= 24:
        return np.uint8, 3, (3,)
    return np.dtype("<u4"), 4, ()


class Board(_Closable):
    """An open board (kv_OpenHW); a context manager that closes it (kv_CloseHW)."""

    def __init__(self, number=0, firmware=None):
        if firmware is None:
            self.handle = _check("kv_OpenHW", -1, number, 0)
        else:
            self.handle = _check("kv_OpenHWEx", -1, number, 0, firmware.encode(), 0, 0)
        self.number = number
        self._addresses = None
        self._frames = []
        self._memory = None
        self.buffer_number = None

    # ---- lifetime -------------------------------------------------------------------
    def close(self):
        """Closes the board. Frame arrays stay readable: their memory is theirs."""
        if self.handle is not None:
            handle, self.handle = self.handle, None
            # kv_CloseHW stops the board and frees its buffers before the memory can go.
            result = lib.kv_CloseHW(handle)
            self._frames = []
            self._addresses = None
            self._memory = None
            self.buffer_number = None
            if result != 0:
                _raise("kv_CloseHW")

    def _h(self):
        if self.handle is None:
            raise ValueError("the board is closed")
        return self.handle

    # ---- camera and context ---------------------------------------------------------
    def init_context(self, path):
        """Loads a context file: settings and camera type (kv_InitContext)."""
        _check("kv_InitContext", -1, self._h(), os.fsencode(path))

    def select_camera(self, name):
        """Selects a camera type of the camera database by name (kv_SelectCamera)."""
        _check("kv_SelectCamera", -1, self._h(), name.encode("latin-1"))

    @property
    def camera(self):
        """Name of the selected camera type."""
        text = ctypes.create_string_buffer(256)
        _check("kv_GetSelectedCamera", -1, self._h(), text, len(text))
        return text.value.decode("latin-1")

    def cameras(self):
        """The camera types the board supports, as dictionaries of the features record."""
        found = []
        f = CamFeatures()
        index = -1
        while lib.kv_GetSupportedCamFeaturesEx(self._h(), index, ctypes.byref(f),
                                               ctypes.sizeof(f)) == ctypes.sizeof(f):
            found.append({name: getattr(f, name) for name, _ in f._fields_
                          if not name.startswith(("zero", "one"))})
            found[-1]["name"] = f.name.decode("latin-1")
            index = -2
        return found

    def save_context(self, path):
        """Writes the board's settings as a context file (kv_WriteSetupFile)."""
        _check("kv_WriteSetupFile", -1, self._h(), os.fsencode(path), 1)

    def use_camera(self, name=None, whole_frame=True):
        """Selects `name` (default: the first camera the board supports) and loads it as
        context, with the camera's whole frame as the window, as `kvgrab snap` does."""
        cams = self.cameras()
        if not cams:
            _raise("kv_GetSupportedCamFeaturesEx")
        cam = cams[0] if name is None else next((c for c in cams if c["name"] == name), None)
        self.select_camera(name if cam is None else cam["name"])
        if whole_frame and cam is not None:
            lines = cam["linesPerFrame"] or self.setting(ACQSIZEY)
            self.set_window(0, 0, cam["sizeX"], lines)
        fd, path = tempfile.mkstemp(prefix="kvvix716_")
        os.close(fd)
        try:
            self.save_context(path)
            self.init_context(path)
        finally:
            os.remove(path)

    # ---- settings -------------------------------------------------------------------
    def setting(self, number, channel=0):
        """kv_GetSetting: the value of a setting number (ACQSIZEX, PIXELSIZE, ...) for
        `channel` 0..3. Raises KvError on failure, ValueError for a number the library
        does not know (the library answers those with -1 and no error)."""
        if number not in _SETTINGS:
            raise ValueError(f"unknown setting number {number}")
        return _check("kv_GetSetting", -1, self._h(), number, channel)

    def set_window(self, x, y, width, height):
        """Acquisition window in pixels and lines (kv_SetAcqWindow)."""
        _check("kv_SetAcqWindow", -1, self._h(), x, y, width, height)

    @property
    def window(self):
        """(x, y, width, height) of the acquisition window."""
        return tuple(self.setting(n) for n in (ACQORGX, ACQORGY, ACQSIZEX, ACQSIZEY))

    def set_register(self, name, value):
        """Sets a named register of the camera's timing (kv_SetRegister)."""
        _check("kv_SetRegister", -1, self._h(), name.encode("latin-1"), value, 0)

    # ---- timing ---------------------------------------------------------------------
    def _timing(self, getter, requested):
        return _check(getter, -1, self._h(), 1 if requested else 0, 0)

    def pixel_clock(self, requested=False):
        """Pixel clock in Hz the hardware runs (requested=True: what was asked for)."""
        return self._timing("kv_GetPixelClock", requested)

    def exposure_time(self, requested=False):
        """Exposure time in microseconds."""
        return self._timing("kv_GetExposureTime", requested)

    def cycle_time(self, requested=False):
        """Cycle (frame) time in microseconds."""
        return self._timing("kv_GetCycleTime", requested)

    def set_pixel_clock(self, hz):
        _check("kv_SetPixelClock", -1, self._h(), int(hz), 0, 0)

    def set_exposure_time(self, us):
        _check("kv_SetExposureTime", -1, self._h(), int(us), 0, 0)

    def set_cycle_time(self, us):
        _check("kv_SetCycleTime", -1, self._h(), int(us), 0, 0)

    def set_trigger_modes(self, frame_mode, line_mode):
        """kv_SetTriggerModes: (2, 1) one frame per trigger pulse, (1, 1) the board's own
        timing generator."""
        _check("kv_SetTriggerModes", -1, self._h(), frame_mode, line_mode, 0)

    def set_trigger_input(self, input_number):
        _check("kv_SetExtTriggerInput", -1, self._h(), 0, input_number)

    # ---- buffers and acquisition ----------------------------------------------------
    def init_hw(self, width=0, height=0, frames=1, pitch=0):
        """Makes channel 0's buffer of `frames` frames and applies the settings
        (kv_InitHW); width and height 0 take the window of the context. Gives the frames
        as NumPy arrays over the buffer."""
        h = self._h()
        number = ctypes.c_int(0)
        addresses = lib.kv_InitHW(h, None, width, height, frames, pitch, ctypes.byref(number))
        if not addresses:
            _raise("kv_InitHW")
        # The frames the board writes are memory of NumPy's, lent to the library for the
        # buffer's life, so that no array ever points at memory the library freed.
        library_buffer = number.value
        try:
            width, height = self.setting(ACQSIZEX), self.setting(ACQSIZEY)
            pitch = self.setting(LINEPITCH)
            _, size, _ = _layout(self.setting(MEMPIXELSIZE))
            frame_bytes = -(-pitch * size * height // 4096) * 4096
            memory = np.zeros(frames * frame_bytes + 4096, np.uint8)
            start = -memory.ctypes.data % 4096
            memory = memory[start:start + frames * frame_bytes]
            own = (ctypes.c_uint64 * frames)(*(memory.ctypes.data + i * frame_bytes
                                               for i in range(frames)))
            count, mine = ctypes.c_int(frames), ctypes.c_int(0)
            if not lib.kv_CreateMemBuffer(h, own, width, height, ctypes.byref(count), pitch,
                                          0, 0, ctypes.byref(mine)):
                _raise("kv_CreateMemBuffer")
            # Channels that take a share of channel 0's lines (the taps of a multi-tap
            # camera) write the same buffer; they move to the new one with channel 0.
            size = self.setting(BUFFERSIZE)
            sharing = [k for k in (1, 2, 3) if self.setting(BUFFERSIZE, k) == size]
            for k in sharing:
                lib.kv_AssignBuffer(h, k, 0, 1.0, 1.0, 0, 0)
            addresses = lib.kv_AssignBuffer(h, 0, mine.value, 1.0, 1.0, 0, 0)
            for k in sharing:
                if addresses and not lib.kv_AssignBuffer(h, k, mine.value, 1.0, 1.0, 0, 0):
                    addresses = None
            if not addresses:
                lib.kv_FreeMemBuffer(0, mine.value)
                _raise("kv_AssignBuffer")
        finally:
            lib.kv_FreeMemBuffer(0, library_buffer)
        self._release_buffer()
        self._memory = memory
        self._addresses = addresses
        self.buffer_number = mine.value
        self._frames = [self._frame_array(memory, i * frame_bytes) for i in range(frames)]
        return self._frames

    def _release_buffer(self):
        """Frees the buffer of the last init_hw; its memory stays with the arrays."""
        if getattr(self, "buffer_number", None) is not None and self.handle is not None:
            lib.kv_FreeMemBuffer(0, self.buffer_number)
        self.buffer_number = None

    def _frame_array(self, memory, offset):
        width = self.setting(ACQSIZEX)
        height = self.setting(ACQSIZEY)
        pitch = self.setting(LINEPITCH)
        dtype, size, tail = _layout(self.setting(MEMPIXELSIZE))
        line = pitch * size
        # A view of the memory the board writes: shape and strides say where the pixels are.
        return np.ndarray((height, width) + tail, dtype=dtype, buffer=memory, offset=offset,
                          strides=(line, size) + ((1,) if tail else ()))

    @property
    def frames(self):
        """The frames of channel 0's buffer made by init_hw."""
        return self._frames

    def frame_address(self, index):
        """Host address of frame `index` (kv_InitHW's frame-address array)."""
        return self._addresses[index]

    def acquire(self, mode=ACQ_SINGLE):
        """Starts (ACQ_SINGLE, ACQ_CONTINUOUS) or stops (ACQ_STOP) acquisition."""
        _check("kv_Acquire", -1, self._h(), mode)

    def stop(self):
        self.acquire(ACQ_STOP)

    def wait(self):
        """Waits for the end of a single acquisition (kv_WaitAcqEnd); KvError -23 when
        it does not end in time."""
        _check("kv_WaitAcqEnd", -1, self._h())

    def frame_count(self, channel=0):
        """Frames the channel wrote since the acquisition started (31-bit counter)."""
        return _check("kv_TestFrameCountEx", -1, self._h(), channel)

    def snap(self):
        """One single acquisition into the buffer; gives its last frame."""
        if not self._frames:
            raise ValueError("no buffer: call init_hw first")
        self.acquire(ACQ_SINGLE)
        self.wait()
        return self._frames[-1]

    def events(self, mask=IRQ_FRAME_END, timeout=5.0):
        """Board events through an eventfd (kv_SetIrqEvents), as an iterator."""
        return EventStream(self, mask, timeout)


class EventStream(_Closable):
    """Iterator over the board's events: each step waits for the eventfd and gives the
    number of events signalled since the last step. A wait longer than `timeout` seconds
    raises TimeoutError. close() (or leaving the with block) stops the events."""

    def __init__(self, board, mask, timeout):
        self._board = board
        self._timeout = timeout
        self.fd = os.eventfd(0, os.EFD_CLOEXEC)
        fds = (ctypes.c_int * 1)(self.fd)
        masks = (ctypes.c_int * 1)(mask)
        if lib.kv_SetIrqEvents(board._h(), fds, masks, 1, 0) == -1:
            os.close(self.fd)
            self.fd = None
            _raise("kv_SetIrqEvents")

    def __iter__(self):
        return self

    def __next__(self):
        if self.fd is None:
            raise StopIteration
        ready, _, _ = select.select([self.fd], [], [], self._timeout)
        if not ready:
            raise TimeoutError(f"no board event within {self._timeout} s")
        return os.eventfd_read(self.fd)

    def close(self):
        if getattr(self, "fd", None) is not None:
            if self._board.handle is not None:
                lib.kv_ResetIrqEvents(self._board.handle, None, 0, 0)
            os.close(self.fd)
            self.fd = None


class ReplyCut(Exception):
    """A camera reply that went on past SerialPort's limits; `reply` holds what came."""

    def __init__(self, reply, message):
        super().__init__(message)
        self.reply = reply


class SerialPort(_Closable):
    """A Camera Link serial port (clSerialInit): `port` is its index, as kvgrab list shows
    it. command() sends one command line and gives the camera's whole reply. A context
    manager that closes the port (clSerialClose).

    A reply ends with CR LF and the prompt '>' (a '>' inside the line is text), or once
    the camera stays quiet for `quiet` seconds after it began; every byte of it is read,
    so nothing is left over for the next command. A reply still going on after
    `reply_limit` seconds or `reply_limit_bytes` bytes raises ReplyCut, which holds
    what came."""

    END = b"\r\n>"

    def __init__(self, port=0, baud=None, timeout=2.0, quiet=0.3, reply_limit=10.0,
                 reply_limit_bytes=64 * 1024):
        self.port = port
        self.timeout = timeout
        self.quiet = quiet
        self.reply_limit = reply_limit
        self.reply_limit_bytes = reply_limit_bytes
        self._ref = ctypes.c_void_p()
        status = lib.clSerialInit(port, ctypes.byref(self._ref))
        if status != 0:
            # The port lives in the board's application FPGA, configured when a program
            # opens the board; on a fresh machine nobody has yet.
            board = self._board_of_port(port)
            if board is not None:
                try:
                    Board(board).close()
                except KvError:
                    pass
                status = lib.clSerialInit(port, ctypes.byref(self._ref))
        if status != 0:
            self._ref = None
            raise KvError("clSerialInit", status, f"serial port {port} cannot be opened")
        if baud is not None:
            self._call("clSetBaudRate", lib.clSetBaudRate(self._ref, baud))
        lib.clFlushPort(self._ref)

    @staticmethod
    def _board_of_port(port):
        text = ctypes.create_string_buffer(64)
        size = ctypes.c_uint32(len(text))
        if lib.clGetSerialPortIdentifier(port, text, ctypes.byref(size)) != 0:
            return None
        identifier = text.value.decode("latin-1")
        _, _, number = identifier.rpartition(" Hex: ")
        return int(number) if number.isdigit() else None

    def _call(self, function, status):
        if status != 0:
            raise KvError(function, status, f"serial port {self.port}")

    def write(self, data):
        size = ctypes.c_uint32(len(data))
        self._call("clSerialWrite", lib.clSerialWrite(self._h(), data, ctypes.byref(size),
                                                      int(self.timeout * 1000)))

    def read_reply(self):
        """The camera's next reply, without its CR LF '>' end; TimeoutError when nothing
        came within `timeout` seconds."""
        got = bytearray()
        byte = ctypes.create_string_buffer(1)
        end = time.monotonic() + self.reply_limit
        while True:
            if len(got) >= self.reply_limit_bytes or (got and time.monotonic() >= end):
                raise ReplyCut(bytes(got), f"the reply on serial port {self.port} was cut "
                               f"after {len(got)} bytes: no prompt within "
                               f"{self.reply_limit} s or {self.reply_limit_bytes} bytes")
            size = ctypes.c_uint32(1)
            wait = self.timeout if not got else self.quiet
            status = lib.clSerialRead(self._h(), byte, ctypes.byref(size), int(wait * 1000))
            if status == -10004 or (status == 0 and size.value == 0):
                if not got:
                    raise TimeoutError(f"no reply on serial port {self.port} within "
                                       f"{self.timeout} s")
                return bytes(got)
            self._call("clSerialRead", status)
            got += byte.raw[:1]
            if got == b">":
                return b""
            if got.endswith(self.END):
                return bytes(got[:-len(self.END)])

    def command(self, text):
        """Sends `text` with a carriage return; gives the reply as text."""
        data = text.encode("latin-1")
        self.write(data if data.endswith(b"\r") else data + b"\r")
        return self.read_reply().decode("latin-1")

    def _h(self):
        if self._ref is None:
            raise ValueError("the serial port is closed")
        return self._ref

    def close(self):
        if getattr(self, "_ref", None) is not None:
            lib.clSerialClose(self._ref)
            self._ref = None
