"""Python access to the Ocuvia eye tracker, over libOcuvia.

    import ocuvia
    with ocuvia.Tracker() as tracker:
        samples = tracker.record(5.0)
    print(len(samples), "samples,", tracker.frames_lost, "frames lost")
    left = samples[ocuvia.valid(samples, "left")]  # a blink reads as zeros
    print(left["leftGazeX"].mean())

Samples are numpy arrays of SAMPLE_DTYPE, laid out as the library's
152-byte record. ``tracker.read(times=True)`` also gives each sample's host
time on ``time.monotonic()``'s clock, from libOcuvia's clock model
(``tracker.clock`` shows it). ``read_sample_file`` loads the sample
files OcuviaViewer records. ``Stream`` listens to the samples and events
OcuviaViewer publishes while it holds the tracker (it needs python3-zmq and
python3-msgpack, which nothing else here needs). The library is loaded on first use, by its SONAME or from
OCUVIA_LIBRARY when that is set; ``ocuvia.validation`` and
``read_sample_file`` need no library.
"""
import importlib

from ._clock import ClockModel
from ._errors import CalibrationError, OcuviaError, Status, TrackerNotFound
from ._records import MAX_CALIBRATION_TARGETS, SAMPLE_DTYPE
from ._stream import Stream, StreamError
from ._sample_file import SAMPLE_FILE_DTYPE, SampleFileError, read_sample_file
from ._valid import valid
# Importing these loads no library: a Tracker loads it when it is made.
from ._tracker import DEFAULT_RPC, DEFAULT_VIEWING_DISTANCE, Eye, Model, Parameter, ResultsType, Tracker

__all__ = ["SAMPLE_DTYPE", "MAX_CALIBRATION_TARGETS", "ClockModel", "Tracker", "Model", "Parameter", "ResultsType", "Eye",
           "DEFAULT_RPC", "DEFAULT_VIEWING_DISTANCE", "OcuviaError", "TrackerNotFound", "CalibrationError", "Status",
           "Stream", "StreamError", "read_sample_file", "SAMPLE_FILE_DTYPE", "SampleFileError", "valid", "library", "validation"]


def library():
    """The loaded libOcuvia (a ctypes.CDLL with every function declared)."""
    from ._library import load
    return load()


def __getattr__(name):
    if name == "validation":
        return importlib.import_module(".validation", __name__)
    raise AttributeError(f"module 'ocuvia' has no attribute {name!r}")
