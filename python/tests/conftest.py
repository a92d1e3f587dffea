"""The scripted virtual tracker, driven through libocuvia-sim-script while
the package under test talks to it through libOcuvia (the tests run under the
virtual tracker's launcher, so both reach the same virtual bus)."""
import ctypes
import os

import pytest

import ocuvia


def _script_library():
    script = ctypes.CDLL(os.environ["OCUVIA_SIM_SCRIPT"])
    declarations = {
        "reset": (None, []),
        "add_tracker": (ctypes.c_int, [ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_size_t]),
        "send_from_subject": (ctypes.c_int, [ctypes.c_size_t, ctypes.c_double]),
        "send_raw": (ctypes.c_int, [ctypes.c_uint64]),
        "start_stream": (ctypes.c_int, [ctypes.c_double]),
        "stop_stream": (ctypes.c_int, []),
        "dropped_reports": (ctypes.c_uint64, []),
        "reports_streamed": (ctypes.c_uint64, []),
        "unplug": (ctypes.c_int, []),
        "set_fault": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int]),
        "param": (ctypes.c_int32, [ctypes.c_uint16]),
        "set_param": (ctypes.c_int, [ctypes.c_uint16, ctypes.c_int32]),
        "results_type": (ctypes.c_int, []),
        "calibration": (ctypes.c_int, [ctypes.c_int, ctypes.POINTER(ctypes.c_double),
                                       ctypes.POINTER(ctypes.c_double)]),
    }
    for name, (result, arguments) in declarations.items():
        function = getattr(script, f"ocuvia_sim_script_{name}")
        function.restype = result
        function.argtypes = arguments
    return script


_script = None


class Bus:
    """The virtual bus, emptied for each test."""

    def __init__(self, script):
        self.script = script

    def add_tracker(self, model=1, firmware=0x6606, answers=True, buffer=0):
        assert self.script.ocuvia_sim_script_add_tracker(int(model), firmware, int(answers), buffer) == 0

    def __getattr__(self, name):
        return getattr(self.script, f"ocuvia_sim_script_{name}")


@pytest.fixture
def bus():
    global _script
    if _script is None:
        _script = _script_library()
    ocuvia.library().dvoOcuviaHidClose()
    _script.ocuvia_sim_script_reset()
    yield Bus(_script)
    ocuvia.library().dvoOcuviaHidClose()
    _script.ocuvia_sim_script_reset()
