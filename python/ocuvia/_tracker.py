"""The tracker: opening it, its identity and settings, its samples,
calibration tables and camera recordings."""
import contextlib
import ctypes
import enum
import os
import random
import sys
import time

import numpy as np

from ._errors import CalibrationError, OcuviaError, Status, TrackerNotFound
from ._clock import OCUVIA_CLOCK_STATE, ClockModel
from ._frames import FrameAccounting
from ._library import load
from ._records import MAX_CALIBRATION_TARGETS, SAMPLE_DTYPE, T_RESULTS_STRUCT, targ_struct, targ_struct_2eye


class Model(enum.IntEnum):
    """The tracker's model, as ``Tracker.model`` gives it."""
    NONE = 0
    HALO = 1
    PRISM = 2
    VISTA = 3  # one eye, two frames per report


class Parameter(enum.IntEnum):
    """The tracker's parameters, for ``get_parameter`` and ``set_parameter``."""
    TRACKING = 0
    IPD = 1
    SCROLL = 2
    SRG = 7


class ResultsType(enum.IntEnum):
    """What the tracker reports: raw gaze vectors, or screen positions
    through its calibration tables (``Tracker.results_type``)."""
    RAW = 0
    CALIBRATED = 1


class Eye(enum.IntEnum):
    """An eye. Wherever an eye is asked for, "left" and "right" (in any
    case) do as well as Eye.LEFT and Eye.RIGHT."""
    LEFT = 0
    RIGHT = 1

    @classmethod
    def _missing_(cls, value):
        if isinstance(value, str):
            return cls.__members__.get(value.upper())
        return None


#: The viewer's defaults for a calibration fit.
DEFAULT_RPC = 138.76
DEFAULT_VIEWING_DISTANCE = 500.0

_SAMPLE_SIZE = SAMPLE_DTYPE.itemsize
_TIME_SIZE = ctypes.sizeof(ctypes.c_double)
# The library's queue holds 1000 samples; reads also take in what arrives
# meanwhile, so the buffer grows when a drain goes beyond it.
_INITIAL_CAPACITY = 2048

# What Tracker(intake=...) accepts.
_INTAKES = ("thread", "caller")


_libc = ctypes.CDLL(None)
_libc.fflush.argtypes = [ctypes.c_void_p]


@contextlib.contextmanager
def _library_output_to_stderr():
    """The library prints what it finds on standard output: the HID devices
    it lists while opening the tracker, each fit's matrices. A script's standard output is its data (``python3
    script.py > data.csv``), so for the length of such a call standard output
    is standard error. Anything else the process writes to standard output
    meanwhile goes there too."""
    try:
        sys.stdout.flush()
    except (AttributeError, OSError, ValueError):
        # None, closed, or a pipe whose reader has gone: the library's call
        # matters more (a recording to finish) and runs all the same.
        pass
    # The C library's own buffer holds what was printed before: it goes
    # where it was meant for.
    _libc.fflush(None)
    try:
        saved = os.dup(1)
    except OSError:  # no standard output at all: nothing to keep clean
        yield
        return
    try:
        os.dup2(2, 1)
        yield
    finally:
        try:
            # Written out while it still goes to standard error.
            _libc.fflush(None)
        finally:
            try:
                os.dup2(saved, 1)
            finally:
                os.close(saved)


def _check(call, code):
    if code < 0:
        raise OcuviaError(call, code)
    return code


def _matrix_argument(matrix):
    values = np.ascontiguousarray(matrix, dtype=np.float64).reshape(-1)
    if values.size != 16:
        raise ValueError(f"a calibration matrix has 16 elements (4 x 4), not {values.size}")
    return values


def _pointer(values):
    return values.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


def _points(name, values, count):
    array = np.asarray(values, dtype=np.float64)
    if array.shape != (count, 2):
        raise ValueError(f"{name} must have shape ({count}, 2), not {array.shape}")
    return array


class Tracker:
    """The first Ocuvia tracker found, open until close() or the end of a
    ``with`` block.

    The library keeps one tracker per process: opening a second Tracker
    closes the first one's connection. Every method must be called from one
    thread at a time.

    What the library prints while opening the tracker, fitting and recording
    (the devices it lists, the fitted matrices) goes to standard error, so a
    script's standard output holds only what the script prints.

    ``model`` is the open tracker's Model (Model.NONE once closed; a plain
    int for a model this package does not know).

    ``intake`` chooses how the tracker's reports reach the library's queue
    of 1000 samples. With "thread" (the default) the library's intake thread
    takes them in as they arrive, so a script may pause between reads for as
    long as the queue lasts (half a second at 2000 reports a second) and lose
    nothing. With "caller" the library reads the tracker only within this
    package's calls, and between them the reports wait in the system's HID
    buffer of 64 reports (32 ms at 2000 a second). OCUVIA_INTAKE=caller in
    the environment makes the library refuse the thread; the ``intake``
    property tells which one a tracker got.

    Raises TrackerNotFound when no tracker can be opened, and ValueError for
    an ``intake`` other than "thread" or "caller".
    """

    def __init__(self, intake="thread"):
        if not isinstance(intake, str) or intake not in _INTAKES:
            raise ValueError(f"intake must be 'thread' or 'caller', not {intake!r}")
        self._intake_asked = intake
        self._intake = "caller"
        self._lib = load()
        self._buffer = (T_RESULTS_STRUCT * _INITIAL_CAPACITY)()
        self._times = (ctypes.c_double * _INITIAL_CAPACITY)()
        self._state = OCUVIA_CLOCK_STATE()
        self._frames = FrameAccounting()
        self._results_type = ResultsType.RAW
        self.model = Model.NONE
        self.open()

    # --- connection -------------------------------------------------------

    def open(self):
        """Opens (or reopens) the tracker; the library's queue starts empty
        and the tracker sends raw results. Frame accounting goes on: frames a
        reopen missed count as lost. Opening stops the library's intake
        thread, so every open starts it again when the intake asked for is
        "thread"."""
        # The library stops the thread on every open, a failed one included.
        self._intake = "caller"
        with _library_output_to_stderr():
            model = self._lib.dvoOcuviaHidInit()
        if model <= 0:
            self.model = Model.NONE
            raise TrackerNotFound()
        self.model = Model(model) if model in Model._value2member_map_ else model
        self._results_type = ResultsType.RAW
        if self._intake_asked == "thread" and self._lib.dvoOcuviaSetIntakeThread(1) == 1:
            self._intake = "thread"

    def close(self):
        """Closes the tracker. Safe to call twice."""
        self._lib.dvoOcuviaHidClose()
        self.model = Model.NONE

    @property
    def intake(self):
        """"thread" when the last open() started the library's intake
        thread, "caller" when the library takes reports in only within this
        package's calls: asked for, or the thread refused (OCUVIA_INTAKE=caller
        in the environment, or no thread to be had). A tracker lost on the
        way ends the thread; open() starts it again."""
        return self._intake

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    # --- identity ---------------------------------------------------------

    @property
    def firmware_version(self):
        """The firmware version read when the tracker was opened (0 when it
        did not answer)."""
        version = ctypes.c_uint16()
        _check("dvoOcuviaGetFirmwareVersion", self._lib.dvoOcuviaGetFirmwareVersion(ctypes.byref(version)))
        return version.value

    @property
    def firmware_build(self):
        """The firmware's build date and time text."""
        text = ctypes.create_string_buffer(32)
        pointer = ctypes.c_char_p(ctypes.addressof(text))
        _check("dvoOcuviaGetFirmwareBuildDateTime",
               self._lib.dvoOcuviaGetFirmwareBuildDateTime(ctypes.byref(pointer), len(text)))
        return text.value.decode("latin-1")

    @property
    def serial_number(self):
        serial = ctypes.create_unicode_buffer(255)
        _check("dvoOcuviaGetSerialNumber", self._lib.dvoOcuviaGetSerialNumber(serial))
        return serial.value

    # --- settings ---------------------------------------------------------

    def get_parameter(self, parameter):
        value = ctypes.c_int32()
        _check("dvoOcuviaGetParam", self._lib.dvoOcuviaGetParam(int(parameter), ctypes.byref(value)))
        return value.value

    def set_parameter(self, parameter, value):
        _check("dvoOcuviaSetParam", self._lib.dvoOcuviaSetParam(int(parameter), int(value)))

    ipd = property(lambda self: self.get_parameter(Parameter.IPD),
                   lambda self, value: self.set_parameter(Parameter.IPD, value), doc="The IPD setting.")
    scroll = property(lambda self: self.get_parameter(Parameter.SCROLL),
                      lambda self, value: self.set_parameter(Parameter.SCROLL, value), doc="The Scroll setting.")
    srg = property(lambda self: self.get_parameter(Parameter.SRG),
                   lambda self, value: self.set_parameter(Parameter.SRG, value), doc="The SRG setting.")

    @property
    def tracking(self):
        """Which eyes are tracked, as (left, right)."""
        left, right = ctypes.c_bool(), ctypes.c_bool()
        _check("dvoOcuviaGetTracking", self._lib.dvoOcuviaGetTracking(ctypes.byref(left), ctypes.byref(right)))
        return left.value, right.value

    @tracking.setter
    def tracking(self, eyes):
        left, right = eyes
        _check("dvoOcuviaSetTracking", self._lib.dvoOcuviaSetTracking(bool(left), bool(right)))

    @property
    def results_type(self):
        """RAW or CALIBRATED: what the tracker was last asked to send (RAW
        after opening). Setting it empties the library's queue."""
        return self._results_type

    @results_type.setter
    def results_type(self, kind):
        kind = ResultsType(kind)
        _check("dvoOcuviaSetResultsType", self._lib.dvoOcuviaSetResultsType(int(kind)))
        self._results_type = kind

    # --- samples ----------------------------------------------------------

    def read(self, times=False):
        """Every sample the library has queued, oldest first, as one array of
        SAMPLE_DTYPE (empty when there is none). Also takes in the reports the
        tracker has sent meanwhile.

        With ``times``, returns ``(samples, times)``: each sample's host time
        as a float64 array of seconds on ``time.monotonic()``'s clock
        (CLOCK_MONOTONIC, which ``time.perf_counter()`` also uses on Linux),
        from the library's clock model: when the tracker sent the sample's
        frame, up to a constant delay (the tracker's own, exposure to USB, and
        the bus's least) that no read can see. NaN while the model gives no
        times (about the first second after opening; several seconds on a
        bus that polls the tracker every millisecond, and after the model
        starts afresh) and for a read that contradicted its line. The Vista's
        two frames of a report are successive camera frames: the report's
        time is its second frame's (2n + 1, taken last, just before the
        report went), and the first frame's (2n) is half a report period
        earlier. See ``clock``.

        Raises OcuviaError when no tracker is open."""
        if times:
            return self._read_timed()
        get_result = self._lib.dvoOcuviaGetResult
        address = ctypes.addressof(self._buffer)
        status = get_result(address)
        if status < 0:
            if status == Status.NO_DEVICE:
                raise OcuviaError("dvoOcuviaGetResult", status)
            return np.empty(0, dtype=SAMPLE_DTYPE)
        count = 1
        while True:
            # Each call hands out one sample and says how many are still
            # queued: the next `status` calls cannot come back empty, so they
            # run without a check each.
            if status > 0:
                end = count + status
                if end + 1 > len(self._buffer):
                    self._grow(end + 1)
                    address = ctypes.addressof(self._buffer)
                for slot in range(address + count * _SAMPLE_SIZE, address + end * _SAMPLE_SIZE, _SAMPLE_SIZE):
                    status = get_result(slot)
                count = end
                continue
            # The queue is empty: one more call takes in whatever arrived.
            status = get_result(address + count * _SAMPLE_SIZE)
            if status < 0:
                break
            count += 1
        if status == Status.NO_DEVICE:
            raise OcuviaError("dvoOcuviaGetResult", status)
        samples = np.frombuffer(self._buffer, dtype=SAMPLE_DTYPE, count=count).copy()
        self._frames.add(samples["frameCount"])
        return samples

    def _read_timed(self):
        get_result = self._lib.dvoOcuviaGetResultWithTime
        address, times_address = ctypes.addressof(self._buffer), ctypes.addressof(self._times)
        count = 0
        while True:
            status = get_result(address + count * _SAMPLE_SIZE, times_address + count * _TIME_SIZE)
            if status < 0:
                break
            count += 1
            if count + status + 1 > len(self._buffer):
                self._grow(count + status + 1)
                address, times_address = ctypes.addressof(self._buffer), ctypes.addressof(self._times)
        if status == Status.NO_DEVICE:
            raise OcuviaError("dvoOcuviaGetResultWithTime", status)
        samples = np.frombuffer(self._buffer, dtype=SAMPLE_DTYPE, count=count).copy()
        sample_times = np.frombuffer(self._times, dtype=np.float64, count=count).copy()
        self._frames.add(samples["frameCount"])
        return samples, sample_times

    @property
    def clock(self):
        """The library's host clock model, as a ClockModel: whether it gives
        times, its rate in reports a second, the host time of a recent
        counter, how many reads it rests on, its uncertainty in seconds and
        how often it started afresh.

        The tracker numbers its reports and sends them at a steady rate, so
        the moments they are sent lie on a line of this computer's clock.
        Each of the library's reads bounds the reports' arrivals: a report it
        returned had arrived when the call that returned it ended, and the
        next one had not when a call found nothing. Over reads at varied
        phases (reading at irregular intervals helps) the bounds close in on
        the band the arrivals fall in, and the model runs its line through the
        middle of that band over the last half minute, so a tracker whose
        clock drifts against the host's is followed. Reads that contradict the
        line (a stream that paused, a suspend, a clock NTP slewed) get no
        times, and a few of them start the model afresh.
        """
        _check("dvoOcuviaGetClockState", self._lib.dvoOcuviaGetClockState(ctypes.byref(self._state)))
        return ClockModel.from_state(self._state)

    @property
    def report_rate(self):
        """Reports a second as this computer's clock measures them (the
        Vista sends two frames a report): the clock model's rate, once the
        reads have given it a line (about a second of reading), NaN before.
        The tracker's own clock differs from the host's by some parts per
        million, so this is what sample times and durations rest on."""
        return self.clock.rate

    def _grow(self, needed):
        size = max(needed, 2 * len(self._buffer))
        larger = (T_RESULTS_STRUCT * size)()
        ctypes.memmove(larger, self._buffer, ctypes.sizeof(self._buffer))
        self._buffer = larger
        larger_times = (ctypes.c_double * size)()
        ctypes.memmove(larger_times, self._times, ctypes.sizeof(self._times))
        self._times = larger_times

    @property
    def frames_lost(self):
        """Frames the tracker sent that no read() returned, counted from gaps
        in the frame counter since the first sample read."""
        return self._frames.lost

    @property
    def samples_received(self):
        """Samples returned by read() so far."""
        return self._frames.received

    def record(self, seconds, poll_interval=0.005, progress=False, times=False):
        """Reads for ``seconds``, every ``poll_interval`` seconds on average,
        and returns everything read as one array; with ``times``, returns
        ``(samples, times)`` as read(times=True) does, except that the
        samples read before the clock model first gave times get them from
        the first line it gave times with, when it has not started afresh
        since the tracker was opened (that line fits them; a later one,
        carried back over minutes of drift, would not; and before a first
        line no read can have contradicted one). With ``progress`` and standard error
        on a terminal, shows a progress bar there.

        The pauses between reads vary at random between half and one and a
        half times ``poll_interval``, so that reads fall at every phase of
        the tracker's reports and the clock model closes in quickly."""
        if seconds < 0 or poll_interval <= 0:
            raise ValueError("seconds must be 0 or more and poll_interval above 0")
        show = progress and sys.stderr.isatty()
        chunks, chunk_times = [], []
        first_line, up_to_first_line = None, 0
        # A model that gives times already fills nothing in: its NaN are
        # reads that contradicted it.
        filling = times and not self.clock.ready
        start = time.monotonic()
        end = start + seconds
        while True:
            if times:
                samples, sample_times = self.read(times=True)
                chunk_times.append(sample_times)
                if filling and first_line is None:
                    up_to_first_line = len(chunk_times)
                    clock = self.clock
                    if clock.ready:
                        first_line = clock
            else:
                samples = self.read()
            chunks.append(samples)
            now = time.monotonic()
            if show:
                _draw_progress(min(now - start, seconds), seconds, sum(len(c) for c in chunks))
            if now >= end:
                break
            time.sleep(min(poll_interval * random.uniform(0.5, 1.5), end - now))
        if show:
            sys.stderr.write("\n")
        samples = np.concatenate(chunks)
        if not times:
            return samples
        if first_line is not None and first_line.restarts == 0:
            frames = 2 if self.model == Model.VISTA else 1
            for chunk, chunk_time in zip(chunks[:up_to_first_line], chunk_times[:up_to_first_line]):
                early = np.isnan(chunk_time)
                chunk_time[early] = first_line.times_of(chunk["frameCount"][early], frames)
        return samples, np.concatenate(chunk_times)

    # --- calibration --------------------------------------------------------

    def calibrate_single(self, targets, gaze, rpc=DEFAULT_RPC, viewing_distance=DEFAULT_VIEWING_DISTANCE,
                         start=None):
        """Fits one eye's 4 x 4 calibration matrix to targets (pixels from the
        display centre, shape (N, 2)) and that eye's reduced raw gaze vectors
        (shape (N, 2)), starting from ``start`` (default: identity).

        Returns (matrix, residual). The residual is the library's: the sum,
        over the targets, of the squared differences between where the
        matrix takes each gaze vector and the target's point (its x and y in
        pixels, and the viewing distance), truncated to an integer;
        2147483647 when the fit gave nothing finite."""
        targets = np.asarray(targets, dtype=np.float64)
        count = self._target_count(targets)
        gaze = _points("gaze", gaze, count)
        points = (targ_struct * max(count, 1))()
        for i in range(count):
            points[i] = targ_struct(targets[i, 0], targets[i, 1], gaze[i, 0], gaze[i, 1])
        matrix = _matrix_argument(np.eye(4) if start is None else start).copy()
        with _library_output_to_stderr():
            residual = self._lib.dvoOcuviaCalibrateSingle(count, points, _pointer(matrix), float(rpc),
                                                          float(viewing_distance))
        _check("dvoOcuviaCalibrateSingle", residual)
        return matrix.reshape(4, 4), residual

    def calibrate_dual(self, targets, left_gaze, right_gaze, rpc=DEFAULT_RPC,
                       viewing_distance=DEFAULT_VIEWING_DISTANCE, left_start=None, right_start=None):
        """Fits both eyes' matrices; returns (left, right, left_error,
        right_error), each error the eye's residual as calibrate_single
        gives it."""
        targets = np.asarray(targets, dtype=np.float64)
        count = self._target_count(targets)
        left_gaze = _points("left_gaze", left_gaze, count)
        right_gaze = _points("right_gaze", right_gaze, count)
        points = (targ_struct_2eye * max(count, 1))()
        for i in range(count):
            points[i] = targ_struct_2eye(targets[i, 0], targets[i, 1], right_gaze[i, 0], right_gaze[i, 1],
                                         left_gaze[i, 0], left_gaze[i, 1])
        left = _matrix_argument(np.eye(4) if left_start is None else left_start).copy()
        right = _matrix_argument(np.eye(4) if right_start is None else right_start).copy()
        left_error, right_error = ctypes.c_int32(), ctypes.c_int32()
        with _library_output_to_stderr():
            code = self._lib.dvoOcuviaCalibrateDual(count, points, _pointer(left), _pointer(right), float(rpc),
                                                    float(viewing_distance), ctypes.byref(left_error),
                                                    ctypes.byref(right_error))
        _check("dvoOcuviaCalibrateDual", code)
        return left.reshape(4, 4), right.reshape(4, 4), left_error.value, right_error.value

    @staticmethod
    def _target_count(targets):
        if targets.ndim != 2 or targets.shape[1] != 2:
            raise ValueError(f"targets must have shape (N, 2), not {targets.shape}")
        if targets.shape[0] > MAX_CALIBRATION_TARGETS:
            raise ValueError(f"at most {MAX_CALIBRATION_TARGETS} targets, not {targets.shape[0]}")
        return targets.shape[0]

    def upload_calibration(self, eye, matrix, rpc=DEFAULT_RPC):
        """Uploads one eye's matrix and RPC into the tracker's tables and
        verifies them by reading them back. eye: Eye.LEFT or Eye.RIGHT, or
        "left" or "right". Raises CalibrationError with the
        library's code when that fails."""
        values = _matrix_argument(matrix)
        code = self._lib.dvoOcuviaSetCalibrationSingle(int(Eye(eye)), _pointer(values), float(rpc))
        if code != 0:
            raise CalibrationError("dvoOcuviaSetCalibrationSingle", code)

    def read_calibration(self, eye):
        """The eye's matrix (4 x 4) and RPC as the tracker's tables hold them
        (eye as for upload_calibration)."""
        matrix = np.zeros(16)
        rpc = ctypes.c_double()
        _check("dvoOcuviaGetCalibration",
               self._lib.dvoOcuviaGetCalibration(int(Eye(eye)), _pointer(matrix), ctypes.byref(rpc)))
        return matrix.reshape(4, 4), rpc.value

    # --- camera -------------------------------------------------------------

    def start_recording(self, path):
        """Records the tracker's camera to a Motion-JPEG AVI file at path."""
        encoded = os.fsencode(os.fspath(path))
        # Room for the library to write the path's universal form back.
        buffer = ctypes.create_string_buffer(encoded, max(len(encoded) + 1, 4096))
        with _library_output_to_stderr():
            code = self._lib.dvoOcuviaVideoStartRecord(buffer, len(buffer))
        _check("dvoOcuviaVideoStartRecord", code)

    def stop_recording(self):
        """Finishes the recording (the file is complete when this returns) and
        releases the camera."""
        with _library_output_to_stderr():
            self._lib.dvoOcuviaVideoStopRecord()
            self._lib.dvoOcuviaVideoFree()


def _draw_progress(elapsed, seconds, samples, width=30):
    done = 1.0 if seconds == 0 else elapsed / seconds
    filled = int(round(done * width))
    sys.stderr.write(f"\r[{'#' * filled}{' ' * (width - filled)}] {elapsed:5.1f}/{seconds:.1f} s, "
                     f"{samples} samples")
    sys.stderr.flush()
