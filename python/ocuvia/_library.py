"""Finding libOcuvia and declaring its exported functions to ctypes."""
import ctypes
import os

from ._clock import OCUVIA_CLOCK_STATE
from ._records import T_RESULTS_STRUCT, targ_struct, targ_struct_2eye

SONAME = "libOcuvia.so.6"

_i32, _u32, _u64, _dbl = ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_double
_p_dbl = ctypes.POINTER(ctypes.c_double)
_p_bool = ctypes.POINTER(ctypes.c_bool)

# Every function of ocuvia.h: (result type, argument types). The samples are
# read through a plain address so that the hot path builds no ctypes object
# per call. dvoOcuviaSetScreenPixMM takes any arguments: none are declared.
EXPORTS = {
    "dvoOcuviaHidInit": (_i32, []),
    "dvoOcuviaHidClose": (_i32, []),
    "dvoOcuviaGetResult": (_i32, [ctypes.c_void_p]),
    "dvoOcuviaGetResultWithTime": (_i32, [ctypes.c_void_p, ctypes.c_void_p]),
    "dvoOcuviaGetClockState": (_i32, [ctypes.POINTER(OCUVIA_CLOCK_STATE)]),
    "dvoOcuviaSetIntakeThread": (_i32, [_i32]),
    "dvoOcuviaSetResultsType": (_i32, [_i32]),
    "dvoOcuviaSetParam": (_i32, [_i32, _i32]),
    "dvoOcuviaGetParam": (_i32, [_i32, ctypes.POINTER(_i32)]),
    "dvoOcuviaSetTracking": (_i32, [ctypes.c_bool, ctypes.c_bool]),
    "dvoOcuviaGetTracking": (_i32, [_p_bool, _p_bool]),
    "dvoOcuviaGetSerialNumber": (_i32, [ctypes.c_wchar_p]),
    "dvoOcuviaGetFirmwareVersion": (_i32, [ctypes.POINTER(ctypes.c_uint16)]),
    "dvoOcuviaGetFirmwareBuildDateTime": (_i32, [ctypes.POINTER(ctypes.c_char_p), _u64]),
    "dvoOcuviaCalibrateSingle": (_i32, [_u32, ctypes.POINTER(targ_struct), _p_dbl, _dbl, _dbl]),
    "dvoOcuviaCalibrateDual": (_i32, [_u32, ctypes.POINTER(targ_struct_2eye), _p_dbl, _p_dbl, _dbl, _dbl,
                                      ctypes.POINTER(_i32), ctypes.POINTER(_i32)]),
    "dvoOcuviaSetCalibrationSingle": (_i32, [_i32, _p_dbl, _dbl]),
    "dvoOcuviaSetCalibrationDual": (_i32, [_p_dbl, _p_dbl, _dbl]),
    "dvoOcuviaGetCalibration": (_i32, [_i32, _p_dbl, _p_dbl]),
    "dvoOcuviaVideoInit": (_i32, [ctypes.c_size_t]),
    "dvoOcuviaVideoStart": (_i32, []),
    "dvoOcuviaVideoBusRead": (_i32, [_u32]),
    "dvoOcuviaVideoFree": (_i32, []),
    "dvoOcuviaVideoStartRecord": (_i32, [ctypes.c_char_p, _i32]),
    "dvoOcuviaVideoStopRecord": (_i32, []),
    "dvoOcuviaGetLibVersion": (_i32, []),
    "dvoOcuviaGetAbiVersion": (_i32, []),
    "dvoOcuviaSetScreenPixMM": (_i32, None),
}

assert ctypes.sizeof(T_RESULTS_STRUCT) == 152
assert ctypes.sizeof(OCUVIA_CLOCK_STATE) == 56


def _candidates():
    """Where the library is looked for, in order, with how each is named."""
    explicit = os.environ.get("OCUVIA_LIBRARY")
    if explicit:
        return [explicit]
    places = [SONAME]
    try:
        from ._install import LIBRARY_DIR
    except ImportError:
        LIBRARY_DIR = None
    if LIBRARY_DIR:
        places.append(os.path.join(LIBRARY_DIR, SONAME))
    return places


def _declare(library):
    for name, (result, arguments) in EXPORTS.items():
        function = getattr(library, name)
        function.restype = result
        if arguments is not None:
            function.argtypes = arguments
    return library


_loaded = None


def load():
    """libOcuvia, loaded once and declared; ImportError naming every place
    tried when it cannot be found."""
    global _loaded
    if _loaded is None:
        failures = []
        for place in _candidates():
            try:
                _loaded = _declare(ctypes.CDLL(place))
                break
            except (OSError, AttributeError) as error:
                failures.append(f"{place}: {error}")
        else:
            hint = ("set OCUVIA_LIBRARY to the library's path" if "OCUVIA_LIBRARY" not in os.environ
                    else "OCUVIA_LIBRARY names a file that is not a usable libOcuvia")
            raise ImportError("libOcuvia could not be loaded; tried " + "; ".join(failures) + f" ({hint})")
    return _loaded
