"""The clock model behind read(times=True), on tables of synthetic reads of
a tracker whose reports arrive on a known schedule. Every case runs on the
package's model and on the C unit ocuvia-cli uses (loaded from
OCUVIA_HOST_CLOCK_C, which the build's test sets), and the two must give the
same times."""
import ctypes
import math
import os
import random

import numpy as np
import pytest

from ocuvia._clock import HostClock, times_of

HULL_CAPACITY = 256


class _Hull(ctypes.Structure):
    _fields_ = [("count", ctypes.c_int), ("x", ctypes.c_double * HULL_CAPACITY),
                ("y", ctypes.c_double * HULL_CAPACITY)]


class _Envelopes(ctypes.Structure):
    _fields_ = [("start", ctypes.c_double), ("report0", ctypes.c_uint64), ("time0", ctypes.c_double),
                ("reads", ctypes.c_longlong), ("upper", _Hull), ("lower", _Hull)]


class _CClock(ctypes.Structure):
    _fields_ = [("framesPerReport", ctypes.c_uint), ("envelopeCount", ctypes.c_int),
                ("envelopes", _Envelopes * 3), ("hasNewest", ctypes.c_bool), ("newest", ctypes.c_uint64),
                ("hasPending", ctypes.c_bool), ("pendingReport", ctypes.c_uint64), ("pendingTime", ctypes.c_double),
                ("contradictions", ctypes.c_int), ("hasLine", ctypes.c_bool), ("slope", ctypes.c_double),
                ("reference", ctypes.c_uint64), ("referenceTime", ctypes.c_double),
                ("uncertainty", ctypes.c_double), ("ready", ctypes.c_bool), ("restarts", ctypes.c_longlong)]


class CHostClock:
    """tools/host_clock.c behind the package model's interface."""

    def __init__(self, frames_per_report):
        library = ctypes.CDLL(os.environ["OCUVIA_HOST_CLOCK_C"])
        library.host_clock_init.argtypes = [ctypes.POINTER(_CClock), ctypes.c_uint]
        library.host_clock_add_read.argtypes = [ctypes.POINTER(_CClock)] + [ctypes.c_uint64] * 3 + \
            [ctypes.c_double] * 3
        library.host_clock_add_empty_read.argtypes = [ctypes.POINTER(_CClock), ctypes.c_double]
        library.host_clock_time_of.argtypes = [ctypes.POINTER(_CClock), ctypes.c_uint64]
        library.host_clock_time_of.restype = ctypes.c_double
        self.library = library
        self.clock = _CClock()
        library.host_clock_init(ctypes.byref(self.clock), frames_per_report)

    def add_read(self, first, newest_early, newest, first_call_end, last_call_start, end):
        self.library.host_clock_add_read(ctypes.byref(self.clock), first, newest_early, newest, first_call_end,
                                         math.nan if last_call_start is None else last_call_start, end)

    def add_empty_read(self, call_start):
        self.library.host_clock_add_empty_read(ctypes.byref(self.clock), call_start)

    def times(self, counters):
        return np.array([self.library.host_clock_time_of(ctypes.byref(self.clock), int(c)) for c in counters])

    @property
    def restarts(self):
        return self.clock.restarts


class PythonHostClock(HostClock):
    def times(self, counters):
        return times_of(self, np.asarray(counters, dtype=np.uint64))


IMPLEMENTATIONS = ["python"] + (["c"] if os.environ.get("OCUVIA_HOST_CLOCK_C") else [])


def make_clock(implementation, frames=1):
    return PythonHostClock(frames) if implementation == "python" else CHostClock(frames)


# --- a tracker on a schedule, and a reader -----------------------------------

class Schedule:
    """Report n of a stream arrives at start + (n + 1) * period * (1 + drift
    that changes at ppm_per_second) plus an optional delay; a buffer of
    `buffer` reports drops the newest when full, as hidraw does."""

    def __init__(self, rate, ppm=0.0, ppm_per_second=0.0, start=1000.0, first_counter=0, frames=1, buffer=64,
                 delay=None, seed=1):
        self.period = 1.0 / (rate * (1 + ppm * 1e-6))
        self.ppm_per_second = ppm_per_second
        self.start = start
        self.first_counter = first_counter
        self.frames = frames
        self.buffer = buffer
        self.delay = delay
        self.random = random.Random(seed)
        self.delays = {}

    def true_time(self, n):
        """When report n was made (what the model is checked against)."""
        elapsed = (n + 1) * self.period
        # A drift changing linearly with time: the period grows by
        # ppm_per_second * 1e-6 each second.
        return self.start + elapsed * (1 + 0.5 * self.ppm_per_second * 1e-6 * elapsed)

    def true_frame_time(self, n, frame):
        """When frame `frame` of report n was taken: the report goes once its
        last frame is, each earlier one a frame period before."""
        return self.true_time(n) - self.period * (self.frames - 1 - frame) / self.frames

    def arrival(self, n):
        if self.delay is None:
            return self.true_time(n)
        if n not in self.delays:
            self.delays[n] = self.delay(self.random)
        return self.true_time(n) + self.delays[n]

    def counter(self, n, frame=0):
        return (self.first_counter + n * self.frames + frame) % (1 << 64)


def read_at(schedule, state, t, call):
    """One read beginning at t: its bounds as the model takes them, and the
    reports it returned."""
    taken = []
    n = state["next"]
    while schedule.arrival(n) <= t:
        if len(taken) < schedule.buffer:
            taken.append(n)
        n += 1  # past the buffer: dropped
    if not taken:
        state["next"] = n
        return ("empty", t), []
    first_call_end = t + call
    newest_early = taken[-1]
    last_call_start = first_call_end + len(taken) * schedule.frames * call
    while schedule.arrival(n) <= last_call_start:
        taken.append(n)
        n += 1
    state["next"] = n
    end = last_call_start + call
    read = ("read", schedule.counter(taken[0]), schedule.counter(newest_early, schedule.frames - 1),
            schedule.counter(taken[-1], schedule.frames - 1), first_call_end, last_call_start, end)
    return read, taken


def feed(clock, read):
    if read[0] == "empty":
        clock.add_empty_read(read[1])
    else:
        clock.add_read(*read[1:])


def run(clock, schedule, seconds, intervals=(0.005, 0.040), call=lambda r: 1e-6, seed=7, begin=None):
    """Reads for `seconds`; returns (read time, sample counters, true times,
    model times) for every read that returned samples."""
    rng = random.Random(seed)
    state = {"next": 0}
    t = (schedule.start if begin is None else begin) + 0.0007
    log = []
    while t < schedule.start + seconds:
        read, taken = read_at(schedule, state, t, call(rng))
        feed(clock, read)
        if taken:
            counters = [schedule.counter(n, f) for n in taken for f in range(schedule.frames)]
            truth = [schedule.true_frame_time(n, f) for n in taken for f in range(schedule.frames)]
            log.append((t - schedule.start, counters, np.array(truth), clock.times(counters)))
            t = read[6]
        low, high = intervals
        t += rng.uniform(low, high)
    return log


def check_after(log, settle, tolerance):
    """Every sample read after `settle` seconds has a time within
    `tolerance` of its report's true time."""
    late = [(t, truth, times) for t, _, truth, times in log if t >= settle]
    assert late, "no reads after the settling time"
    for t, truth, times in late:
        assert not np.isnan(times).any(), f"no time at {t:.3f} s"
        error = np.max(np.abs(times - truth))
        assert error <= tolerance, f"error {error * 1e6:.1f} us at {t:.3f} s"


# --- the table ----------------------------------------------------------------

def spikes(probability, low, high, typical=30e-6):
    """Late deliveries: an exponential delay of `typical`, and now and then
    one of low to high seconds."""
    def delay(rng):
        extra = rng.uniform(low, high) if rng.random() < probability else 0.0
        return rng.expovariate(1 / typical) + extra
    return delay


CASES = {
    # name: (schedule, seconds, settle, tolerance, run options)
    "exact line 2000/s": (dict(rate=2000), 4, 2, 0.25e-3, {}),
    "exact line 250/s": (dict(rate=250), 4, 2, 0.5e-3, {}),
    "200 ppm fast 2000/s": (dict(rate=2000, ppm=200), 4, 2, 0.25e-3, {}),
    "jittered read times": (dict(rate=1000, ppm=-150), 4, 2, 0.25e-3,
                            dict(intervals=(0.001, 0.060), call=lambda r: r.uniform(0, 200e-6))),
    "bursts of reads": (dict(rate=1000), 4, 2, 0.25e-3, dict(intervals=(0.0002, 0.0002))),
    "reads faster than reports, mostly empty": (dict(rate=500), 3, 2, 0.25e-3, dict(intervals=(0.0001, 0.0009))),
    "a full buffer drops the newest": (dict(rate=2000, buffer=64), 4, 2, 0.25e-3, dict(intervals=(0.020, 0.060))),
    "Vista pairs": (dict(rate=500, frames=2), 4, 2, 0.25e-3, {}),
    "largest counters": (dict(rate=2000, first_counter=(1 << 64) - 30000), 4, 2, 0.25e-3, {}),
    "late reports": (dict(rate=1000, delay=spikes(0.005, 1e-3, 3e-3)), 6, 2, 0.25e-3, {}),
    "rate drifting by 6 ppm a minute": (dict(rate=2000, ppm=-100, ppm_per_second=0.1), 150, 2, 0.25e-3, {}),
}


@pytest.fixture(params=IMPLEMENTATIONS)
def implementation(request):
    return request.param


@pytest.mark.parametrize("name", CASES)
def test_times_fall_within_the_tolerance_after_two_seconds(implementation, name):
    schedule, seconds, settle, tolerance, options = CASES[name]
    schedule = Schedule(**schedule)
    clock = make_clock(implementation, schedule.frames)
    log = run(clock, schedule, seconds, **options)
    check_after(log, settle, tolerance)
    assert clock.restarts == 0


def test_the_frames_of_a_vista_report_are_half_a_report_period_apart(implementation):
    """Successive camera frames: every interval half a report period, none
    zero. (The table's Vista row holds each frame to its own true time.)"""
    schedule = Schedule(rate=500, frames=2)
    log = run(make_clock(implementation, 2), schedule, 3)
    _, counters, _, times = log[-1]
    assert counters[0] % 2 == 0 and len(times) >= 4
    np.testing.assert_allclose(np.diff(times), 1 / 1000, rtol=1e-3)


def test_the_top_of_the_counter_range_loses_no_precision(implementation):
    low = run(make_clock(implementation), Schedule(rate=2000), 3)
    high = run(make_clock(implementation), Schedule(rate=2000, first_counter=(1 << 64) - 10000), 3)
    low_times = np.concatenate([entry[3] for entry in low])
    high_times = np.concatenate([entry[3] for entry in high])
    np.testing.assert_array_equal(low_times, high_times)


def test_a_counter_that_goes_back_starts_the_model_afresh(implementation):
    clock = make_clock(implementation)
    first = Schedule(rate=1000, first_counter=400000)
    run(clock, first, 3)
    # Plugged in again half a report period later in phase, counting from 0.
    second = Schedule(rate=1000, start=1003.5 + 0.0005)
    log = run(clock, second, 4)
    assert clock.restarts == 1
    assert np.isnan(log[0][3]).all(), "the first read after the restart has times"
    check_after(log, 2, 0.25e-3)


def test_a_stream_that_pauses_without_the_counter_going_back_starts_afresh(implementation):
    clock = make_clock(implementation)
    log = run(clock, Schedule(rate=1000), 3)
    newest = log[-1][1][-1]
    # Silent for a while, read all along, then the same counter goes on
    # 1.2 s later than the line says.
    after = Schedule(rate=1000, start=1004.2, first_counter=newest + 1)
    log = run(clock, after, 4, begin=1003.0)
    assert clock.restarts == 1
    check_after(log, 2, 0.25e-3)


def test_reads_no_reader_makes_are_ignored(implementation):
    clock = make_clock(implementation)
    log = run(clock, Schedule(rate=1000), 3)
    counters = log[-1][1]
    before = clock.times(counters)
    newest = counters[-1]
    for k, (a, b, c) in enumerate([(math.nan, 1003.1, 1003.2), (1003.1, 1003.2, math.inf),
                                   (1003.3, 1003.2, 1003.1), (1003.1, 1003.3, 1003.2)]):
        clock.add_read(newest + 3 * k + 1, newest + 3 * k + 2, newest + 3 * k + 3, a, b, c)
    clock.add_empty_read(math.nan)
    np.testing.assert_array_equal(clock.times(counters), before)


def test_the_c_unit_gives_the_package_s_times():
    if "c" not in IMPLEMENTATIONS:
        pytest.skip("OCUVIA_HOST_CLOCK_C is not set (the build's test sets it)")
    for name, (schedule, seconds, _, _, options) in CASES.items():
        seconds = min(seconds, 20)
        logs = [run(make_clock(impl, schedule.get("frames", 1)), Schedule(**schedule), seconds, **options)
                for impl in ("python", "c")]
        python_times = np.concatenate([entry[3] for entry in logs[0]])
        c_times = np.concatenate([entry[3] for entry in logs[1]])
        np.testing.assert_array_equal(python_times, c_times, err_msg=name)


def test_the_c_unit_and_the_package_agree_on_reads_of_every_kind():
    """A Vista on a schedule whose counter now and then jumps (wrapping past
    the top, or back), whose stream pauses, with read times now and then
    NaN, infinite, huge or out of order: both models take it alike."""
    if "c" not in IMPLEMENTATIONS:
        pytest.skip("OCUVIA_HOST_CLOCK_C is not set (the build's test sets it)")
    rng = random.Random(11)
    odd = [math.nan, math.inf, -math.inf, 1e308, -1e308, 0.0, 5e-324]
    clocks = [make_clock("python", 2), make_clock("c", 2)]
    schedule = Schedule(rate=1000, frames=2, first_counter=(1 << 64) - 5000)
    state = {"next": 0}
    t = schedule.start + 0.0007
    ready = 0
    for step in range(6000):
        pick = rng.random()
        if pick < 0.002:
            schedule.first_counter = rng.randrange(1 << 64)
        elif pick < 0.003:
            schedule.start += rng.uniform(0.05, 2.0)
        read, taken = read_at(schedule, state, t, 1e-6)
        read = list(read)
        if read[0] == "read" and rng.random() < 0.01:
            read[4 + rng.randrange(3)] = rng.choice(odd)
        if read[0] == "empty" and rng.random() < 0.01:
            read[1] = rng.choice(odd)
        for clock in clocks:
            feed(clock, read)
        if taken:
            counters = [schedule.counter(n, f) for n in taken for f in range(2)]
            got = [clock.times(counters) for clock in clocks]
            np.testing.assert_array_equal(got[0], got[1], err_msg=f"step {step}")
            ready += not np.isnan(got[0]).any()
        t += rng.uniform(0.005, 0.040)
    assert ready > 1000 and clocks[0].restarts == clocks[1].restarts > 5
