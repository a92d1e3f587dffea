"""The library's records as numpy dtypes and ctypes structures.

Both are built from one field list laid out as the C compiler lays out the
records of ocuvia.h (natural alignment, no packing); the tests compare every
offset with the header itself.
"""
import ctypes

import numpy as np

_EYE_FLOATS = ("GlintX", "GlintY", "PupilX", "PupilY", "PupilWidth", "PupilHeight", "GazeX", "GazeY",
               "ScreenX", "ScreenY", "Aux3", "Azimuth", "Elevation", "Longitude", "Latitude")


def _eye(side, reserved):
    return ([(f"{side}Aux1", ctypes.c_uint16), (f"{side}Aux2", ctypes.c_uint16)]
            + [(f"{side}{name}", ctypes.c_float) for name in _EYE_FLOATS]
            + [(f"{side}Tracked", ctypes.c_uint8), (f"{side}PupilFound", ctypes.c_uint8),
               (reserved, ctypes.c_uint8 * 2)])


_SAMPLE_FIELDS = ([("frameCount", ctypes.c_uint64), ("reportId", ctypes.c_uint16),
                   ("reserved0", ctypes.c_uint8 * 2)]
                  + _eye("left", "reserved1") + _eye("right", "reserved2")
                  + [("trigger", ctypes.c_uint8), ("reserved3", ctypes.c_uint8 * 3)])


class T_RESULTS_STRUCT(ctypes.Structure):
    """One tracking sample, 152 bytes."""
    _fields_ = _SAMPLE_FIELDS


class targ_struct(ctypes.Structure):
    """One calibration target with one eye's reduced gaze vector."""
    _fields_ = [("targetX", ctypes.c_double), ("targetY", ctypes.c_double),
                ("gazeX", ctypes.c_double), ("gazeY", ctypes.c_double)]


class targ_struct_2eye(ctypes.Structure):
    """One calibration target with both eyes' gaze vectors, the right eye first."""
    _fields_ = [("targetX", ctypes.c_double), ("targetY", ctypes.c_double),
                ("rightGazeX", ctypes.c_double), ("rightGazeY", ctypes.c_double),
                ("leftGazeX", ctypes.c_double), ("leftGazeY", ctypes.c_double)]


def _numpy_format(ctype):
    if issubclass(ctype, ctypes.Array):
        return (np.dtype(ctype._type_), (ctype._length_,))
    return np.dtype(ctype)


#: numpy's view of T_RESULTS_STRUCT: every field at its C offset, under its C
#: name, 152 bytes a sample. Arrays of it are what Tracker.read() returns.
#: Units, per eye: raw samples give the glint and pupil positions and the gaze
#: vector (pupil minus glint) in camera pixels; calibrated samples give the
#: screen position in display pixels from the centre (x right, y down) and the
#: azimuth, elevation, longitude and latitude in degrees, in steps of 1/32;
#: both give the pupil's width and height in camera pixels. ``Tracked`` and
#: ``PupilFound`` are 0 or 1: where ``Tracked`` is 0 the eye's values are no
#: gaze (see ``ocuvia.valid``). The frame counter numbers the tracker's frames
#: (the Vista's two frames of a report 2n and 2n + 1).
SAMPLE_DTYPE = np.dtype({
    "names": [name for name, _ in _SAMPLE_FIELDS],
    "formats": [_numpy_format(ctype) for _, ctype in _SAMPLE_FIELDS],
    "offsets": [getattr(T_RESULTS_STRUCT, name).offset for name, _ in _SAMPLE_FIELDS],
    "itemsize": ctypes.sizeof(T_RESULTS_STRUCT),
})

#: The most targets one calibration fit takes.
MAX_CALIBRATION_TARGETS = 16
