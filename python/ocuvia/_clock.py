"""The host clock model's state as libOcuvia gives it (``Tracker.clock``).

The model itself lives in the library, where every read of the tracker
happens: ``Tracker.read(times=True)`` takes each sample's time from it. See
OCUVIA_CLOCK_STATE in ocuvia.h for how it works.
"""
import ctypes
import math
from typing import NamedTuple

import numpy as np


class OCUVIA_CLOCK_STATE(ctypes.Structure):
    """The library's record of the model's state, 56 bytes."""
    _fields_ = [("ready", ctypes.c_int32), ("reserved", ctypes.c_int32), ("rate", ctypes.c_double),
                ("counter", ctypes.c_uint64), ("offset", ctypes.c_double), ("uncertainty", ctypes.c_double),
                ("reads", ctypes.c_int64), ("restarts", ctypes.c_int64)]


class ClockModel(NamedTuple):
    """The host clock model as it stands (``Tracker.clock``).

    The tracker numbers its reports and sends them at a steady rate of its
    own clock, so the moments they are sent lie on a line of this computer's
    clock; the library estimates it from its own reads of the tracker. A
    report's host time is ``offset + (n - counter // frames) / rate`` for a
    report whose samples carry counter n * frames + k (the Vista numbers the
    two frames of a report 2n and 2n + 1; other models 1 frame a report).
    That is the time of its last frame; each earlier one is a frame period
    (1 / (rate * frames)) before it.
    """

    ready: bool
    """Whether the model gives times: False until it has a line, and for
    seconds after it starts afresh."""
    rate: float
    """Reports a second, as this computer's clock counts them; NaN before the model has a line."""
    counter: int
    """The sample counter the offset is given for (a recent one); -1 before the model has a line."""
    offset: float
    """Host time in seconds (``time.monotonic()``) of report ``counter``; NaN before the model has a line."""
    reads: int
    """Reads of the tracker the line rests on."""
    uncertainty: float
    """One standard deviation of the newest report's time, in seconds; NaN before the model has a line."""
    restarts: int
    """Times the model started afresh since the tracker was opened (the
    counter going back, a stream that paused, a suspend, a slewed clock)."""

    @classmethod
    def from_state(cls, state):
        has_line = not math.isnan(state.rate)
        return cls(ready=bool(state.ready), rate=state.rate, counter=int(state.counter) if has_line else -1,
                   offset=state.offset, reads=int(state.reads), uncertainty=state.uncertainty,
                   restarts=int(state.restarts))

    def times_of(self, counters, frames_per_report):
        """The host times this line gives the samples with these counters
        (NaN for all when it has no line)."""
        counters = np.asarray(counters, dtype=np.uint64)
        if self.counter < 0:
            return np.full(counters.shape, np.nan)
        frames = np.uint64(frames_per_report)
        reports = (counters // frames).astype(np.int64) - np.int64(self.counter // frames_per_report)
        frames_before = (frames_per_report - 1 - (counters % frames).astype(np.int64)) / frames_per_report
        return self.offset + (reports - frames_before) / self.rate
