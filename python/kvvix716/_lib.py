"""Loading libkvvix716 and declaring the C functions the module calls."""

import ctypes
import os

SONAME = "libkvvix716.so.2"


def _candidates():
    explicit = os.environ.get("KVVIX716_LIBRARY")
    if explicit:
        # Set on purpose: no silent fallback to another copy of the library.
        return [explicit]
    found = []
    try:
        from . import _location  # written by the installation

        here = os.path.dirname(os.path.abspath(__file__))
        found.append(os.path.normpath(os.path.join(here, _location.LIBRARY)))
        # A copy of the module installed elsewhere (pip install of the installed folder)
        # still finds the library of the installation it came from.
        found.append(getattr(_location, "INSTALLED", None))
    except ImportError:
        pass
    found.append(SONAME)  # the loader's search path (LD_LIBRARY_PATH, ld.so.cache)
    return [f for f in found if f]


def _load():
    errors = []
    for path in _candidates():
        try:
            return ctypes.CDLL(path)
        except OSError as e:
            errors.append(str(e))
    raise ImportError(
        "kvvix716: cannot load the grabber library (set KVVIX716_LIBRARY to its file): "
        + "; ".join(errors)
    )


lib = _load()

_int = ctypes.c_int
_pint = ctypes.POINTER(ctypes.c_int)
_p64 = ctypes.POINTER(ctypes.c_uint64)
_str = ctypes.c_char_p
_ptr = ctypes.c_void_p

_PROTOTYPES = {
    "kv_GetNumOfBoards": (_int, []),
    "kv_OpenHW": (_int, [_int, _int]),
    "kv_OpenHWEx": (_int, [_int, _int, _str, _int, _int]),
    "kv_CloseHW": (_int, [_int]),
    "kv_FreeMemBuffer": (_int, [_int, _int]),
    "kv_GetErrorCode": (_int, []),
    "kv_GetErrorCodeEx": (_int, [ctypes.c_char_p, _int]),
    "kv_GetSWRevision": (_str, [_pint, _pint]),
    "kv_InitContext": (_int, [_int, _str]),
    "kv_InitHW": (_p64, [_int, _p64, _int, _int, _int, _int, _pint]),
    "kv_CreateMemBuffer": (_p64, [_int, _p64, _int, _int, _pint, _int, _int, _int, _pint]),
    "kv_AssignBuffer": (_p64, [_int, _int, _int, ctypes.c_double, ctypes.c_double, _int, _int]),
    "kv_SelectCamera": (_int, [_int, _str]),
    "kv_GetSelectedCamera": (_int, [_int, ctypes.c_char_p, _int]),
    "kv_GetSupportedCamFeaturesEx": (_int, [_int, _int, _ptr, _int]),
    "kv_WriteSetupFile": (_int, [_int, _str, _int]),
    "kv_Acquire": (_int, [_int, ctypes.c_uint8]),
    "kv_WaitAcqEnd": (_int, [_int]),
    "kv_TestFrameCountEx": (_int, [_int, _int]),
    "kv_GetSetting": (_int, [_int, ctypes.c_uint8, _int]),
    "kv_SetAcqWindow": (_int, [_int, _int, _int, _int, _int]),
    "kv_SetRegister": (_int, [_int, _str, _int, _int]),
    "kv_SetPixelClock": (_int, [_int, _int, _int, _int]),
    "kv_SetExposureTime": (_int, [_int, _int, _int, _int]),
    "kv_SetCycleTime": (_int, [_int, _int, _int, _int]),
    "kv_GetPixelClock": (_int, [_int, _int, _int]),
    "kv_GetExposureTime": (_int, [_int, _int, _int]),
    "kv_GetCycleTime": (_int, [_int, _int, _int]),
    "kv_SetTriggerModes": (_int, [_int, _int, _int, _int]),
    "kv_SetExtTriggerInput": (_int, [_int, _int, _int]),
    "kv_SetIrqEvents": (_int, [_int, _pint, _pint, _int, _int]),
    "clSerialInit": (_int, [ctypes.c_uint32, ctypes.POINTER(_ptr)]),
    "clSerialClose": (None, [_ptr]),
    "clSerialRead": (_int, [_ptr, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint32), ctypes.c_uint32]),
    "clSerialWrite": (_int, [_ptr, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint32), ctypes.c_uint32]),
    "clFlushPort": (_int, [_ptr]),
    "clSetBaudRate": (_int, [_ptr, ctypes.c_uint32]),
    "clGetSerialPortIdentifier": (_int, [ctypes.c_uint32, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint32)]),
    "kv_ResetIrqEvents": (_int, [_int, _ptr, _int, _int]),
}

for _name, (_res, _args) in _PROTOTYPES.items():
    _fn = getattr(lib, _name)
    _fn.restype = _res
    _fn.argtypes = _args


class CamFeatures(ctypes.LittleEndianStructure):
    """The 129-byte camera-features record of kv_GetSupportedCamFeaturesEx."""

    _pack_ = 1
    _fields_ = [
        ("index", ctypes.c_uint8),
        ("name", ctypes.c_char * 32),
        ("pictureFormat", ctypes.c_uint32),
        ("fixedClock", ctypes.c_uint32),
        ("pixelClock", ctypes.c_double),
        ("areaCamera", ctypes.c_uint32),
        ("minPixelClock", ctypes.c_double),
        ("one", ctypes.c_uint32),
        ("maxPixelClock", ctypes.c_double),
        ("startX", ctypes.c_uint32),
        ("startY", ctypes.c_uint32),
        ("sizeX", ctypes.c_uint32),
        ("linesPerFrame", ctypes.c_uint32),
        ("zero89", ctypes.c_uint32 * 4),
        ("pixelSize", ctypes.c_uint32),
        ("sigStd", ctypes.c_uint32),
        ("alignX", ctypes.c_uint32),
        ("alignY", ctypes.c_uint32),
        ("zero121", ctypes.c_uint32 * 2),
    ]


assert ctypes.sizeof(CamFeatures) == 129
