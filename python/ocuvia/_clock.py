"""When each report reached the host, estimated from the reads that drained
it: the clock model behind ``Tracker.read(times=True)``.

The tracker numbers its reports and sends them at a steady rate of its own
clock, so on the host's clock they arrive on a line, arrival = a + b * n (n
the report's number, b its period as the host's clock measures it). Each
read brackets that line from both sides:

- the newest report n the read returned had reached the host's HID buffer
  by the time the call that returned it ended: an upper bound on arrival(n);
- report n + 1 had not, when the read's last call (the one that found
  nothing more) began: a lower bound on arrival(n + 1). Such a bound counts
  only once a later read shows report n + 1 itself: a report that was lost
  (a full buffer drops the newest reports) never arrived, and says nothing.

Over reads at varied phases the lowest upper bounds and the highest lower
bounds close in on the line from above and below. The model keeps the two
envelopes as convex hulls. Every line that passes between them fits every
bound; the model takes their average (the centre of gravity of the set of
allowed lines, each weighing the same) and, as its uncertainty, the spread
(standard deviation) of their times at the newest report. An upper bound is
always true; a lower bound is not when a report arrives late (a host that was
busy delivering it), so lower bounds that contradict the upper envelope are
dropped, never the other way round.

The envelopes cover the last minute or so: a new pair of hulls starts every
half minute, and the older pair gives way once the newer one has had half a
minute of reads, so a tracker whose rate drifts against the host is followed.
The model starts afresh when the counter goes back (a tracker plugged in
again starts from 0) and when three reads in a row contradict the line by far
more than a report period (a tracker that paused its stream).

The C unit tools/host_clock.c is the same model, step for step, for
ocuvia-cli; the package's tests hold the two to the same results.
"""
import math
from typing import NamedTuple

import numpy as np

# Seconds of reads each pair of hulls gathers before it is the model; a
# pair lives for twice this.
HALF_WINDOW = 30.0
# Vertices a hull keeps; past this the oldest goes (the bounds then only
# loosen). Bounds near a line leave far fewer.
HULL_CAPACITY = 256
# Reads the model must rest on before it gives times.
MIN_READS = 16
# The model gives times once its uncertainty is at most this part of a
# report period, and goes on giving them while it is at most the next.
READY_FRACTION = 1.0 / 16
STAY_READY_FRACTION = 1.0 / 2
READY_SECONDS = 150e-6
STAY_READY_SECONDS = 300e-6
# A bound that misses the line by more than this many periods (or
# BREAK_SECONDS, whichever is more) contradicts it.
BREAK_PERIODS = 10.0
BREAK_SECONDS = 0.02
# Reads in a row that contradict the line before it is given up.
BREAK_READS = 3
# Rounding in seconds that is no contradiction.
TOLERANCE = 1e-9
# A lower bound that lies above the upper envelope by more than this many
# seconds, or this part of a period if that is more, came from a report
# delivered late, and is dropped; against the line itself, past the larger of
# LATE_SECONDS and LATE_UNCERTAINTIES times the model's uncertainty.
LATE_SECONDS = 100e-6
LATE_FRACTION = 1.0 / 8
LATE_UNCERTAINTIES = 3.0
# Counters are 64-bit and so is the arithmetic on them, as in C.
_COUNTER_MASK = (1 << 64) - 1


class ClockModel(NamedTuple):
    """The clock model as it stands (``Tracker.clock``).

    A report's host time is ``offset + (n - counter // frames) / rate`` for a
    report whose samples carry counter n * frames + k (the Vista numbers the
    two frames of a report 2n and 2n + 1; other models 1 frame a report).
    That is the time of its last frame; each earlier one is a frame period
    (1 / (rate * frames)) before it.
    """

    ready: bool
    """Whether the model gives times; False while it rests on too few reads."""
    rate: float
    """Reports a second, as the host's clock counts them; NaN before the model has a line."""
    counter: int
    """The sample counter the offset is given for (a recent one); -1 before the model has a line."""
    offset: float
    """Host time in seconds (``time.monotonic()``) at which report ``counter`` reached the host."""
    reads: int
    """Reads the model rests on."""
    uncertainty: float
    """Spread (standard deviation) of the newest report's time over the lines the bounds
    allow, in seconds; NaN before the model has a line."""
    restarts: int
    """Times the model started afresh (counter going back, a broken line, a reopened tracker)."""


class _Hull:
    """The lower convex hull of points added in increasing x. Upper bounds
    are kept as they are (the line must pass below them); lower bounds with y
    negated (the line must pass above them)."""

    __slots__ = ("xs", "ys")

    def __init__(self):
        self.xs = []
        self.ys = []

    def add(self, x, y):
        xs, ys = self.xs, self.ys
        if xs and x <= xs[-1]:
            # Bounds come in report order; at the same report only a tighter
            # one counts.
            if x < xs[-1] or y >= ys[-1]:
                return
            xs.pop()
            ys.pop()
        while len(xs) >= 2 and (xs[-1] - xs[-2]) * (y - ys[-2]) - (ys[-1] - ys[-2]) * (x - xs[-2]) <= 0:
            xs.pop()
            ys.pop()
        xs.append(x)
        ys.append(y)
        if len(xs) > HULL_CAPACITY:
            del xs[0]
            del ys[0]

    def value(self, x):
        """The hull at x; None outside the span of its vertices."""
        xs, ys = self.xs, self.ys
        k = len(xs) - 1
        if k < 0 or x > xs[k] or x < xs[0]:
            return None
        while xs[k] > x:
            k -= 1
        if xs[k] == x:
            return ys[k]
        return ys[k] + (ys[k + 1] - ys[k]) * (x - xs[k]) / (xs[k + 1] - xs[k])


class _Envelopes:
    """Bounds gathered since ``start`` (host seconds), relative to the first
    bound's report and time so that the arithmetic stays exact."""

    __slots__ = ("start", "report0", "time0", "reads", "upper", "lower")

    def __init__(self, start, report, time):
        self.start = start
        self.report0 = report
        self.time0 = time
        self.reads = 0
        self.upper = _Hull()
        self.lower = _Hull()

    def add_upper(self, report, time):
        self.upper.add(_difference(report, self.report0), time - self.time0)

    def add_lower(self, report, time):
        """A lower bound, unless it lies above the upper envelope: then the
        report came late (the host was busy delivering it) and the bound says
        nothing about the line. Dropped before it enters the hull, where it
        would push out the bounds around it."""
        x, y = _difference(report, self.report0), time - self.time0
        ceiling = self.upper.value(x)
        if ceiling is not None and y > ceiling:
            return
        self.lower.add(x, -y)

    def fit(self, newest):
        """(slope, time, uncertainty) of the line at report ``newest`` (the
        newest bound's), in this pair's own time; None while the bounds leave
        the line free. Lower bounds above the upper envelope are dropped
        first."""
        for _ in range(8):
            walk = _widest_margin(self.upper, self.lower)
            if walk is None:
                return None
            slope, upper_intercept, lower_intercept = walk
            if upper_intercept - lower_intercept >= -TOLERANCE:
                break
            # A lower bound far above the upper envelope is a report
            # delivered late: the one furthest above goes, and the line is
            # fitted again. A little above it is the jitter of delivery,
            # which the line then splits evenly.
            lx, ly = self.lower.xs, self.lower.ys
            worst, excess = 0, -math.inf
            for k in range(len(lx)):
                above = -ly[k] - slope * lx[k] - upper_intercept
                if above > excess:
                    worst, excess = k, above
            if excess <= late(slope):
                break
            del lx[worst]
            del ly[worst]
        x = _difference(newest, self.report0)
        # The provisional time at x, that the moments below are taken about.
        centre = (upper_intercept + lower_intercept) / 2 + slope * x
        if upper_intercept - lower_intercept > 0:
            moments = _moments(self.upper, self.lower, x, centre)
            if moments is None:
                return None
            area, slope_moment, first, second = moments
            if area > 0:
                mean = first / area
                return slope_moment / area, centre + mean, math.sqrt(max(second / area - mean * mean, 0.0))
        return slope, centre, (lower_intercept - upper_intercept) / 2 if lower_intercept > upper_intercept else 0.0


def _stretches(upper, lower):
    """The stretches of slope between the hulls' edge slopes, in increasing
    order, each as (low, high, i, j): for slopes s from low to high the
    lowest upper bound less s x is at upper vertex i, the highest lower bound
    less s x at lower vertex j. Both hulls hold at least one vertex."""
    ux, uy, lx, ly = upper.xs, upper.ys, lower.xs, lower.ys
    m, k = len(ux), len(lx)
    i, j = 0, k - 1
    next_upper, next_lower = 0, k - 2
    low = -math.inf
    while True:
        su = _edge_slope(ux, uy, next_upper) if next_upper < m - 1 else math.inf
        sl = -_edge_slope(lx, ly, next_lower) if next_lower >= 0 else math.inf
        high = min(su, sl)
        yield low, high, i, j
        if high == math.inf:
            return
        if su <= sl:
            next_upper += 1
            i = next_upper
        else:
            j = next_lower
            next_lower -= 1
        low = high


def _moments(upper, lower, x, centre):
    """Integrals over the lines the bounds allow, as points (s, t) with s
    the slope and t the line's time at x less centre: the area, and the
    integrals of s, t and t squared. None when the bounds leave the slope
    free. For each slope the allowed times run from the highest lower bound
    to the lowest upper bound; within a stretch both ends are linear in s, so
    Simpson's rule is exact for each."""
    ux, uy, lx, ly = upper.xs, upper.ys, lower.xs, lower.ys
    area = slope_moment = first = second = 0.0
    for low, high, i, j in _stretches(upper, lower):
        # Here the top is uy[i] - s ux[i] and the bottom -ly[j] - s lx[j]
        # (intercepts at report 0); at x, less centre:
        top0, top1 = uy[i] - centre, x - ux[i]
        bottom0, bottom1 = -ly[j] - centre, x - lx[j]
        # The width top - bottom = c - s d is positive for s below c / d
        # (d > 0) or above it (d < 0).
        d = ux[i] - lx[j]
        c = uy[i] + ly[j]
        a, b = low, high
        if d > 0:
            b = min(b, c / d)
        elif d < 0:
            a = max(a, c / d)
        elif c <= 0:
            b = a
        if b > a:
            if a == -math.inf or b == math.inf:
                return None
            for s, weight in ((a, 1.0), ((a + b) / 2, 4.0), (b, 1.0)):
                top = top0 + s * top1
                bottom = bottom0 + s * bottom1
                w = weight * (b - a) / 6
                area += w * (top - bottom)
                slope_moment += w * s * (top - bottom)
                first += w * (top * top - bottom * bottom) / 2
                second += w * (top * top * top - bottom * bottom * bottom) / 3
    return area, slope_moment, first, second


def _widest_margin(upper, lower):
    """The slope s that maximises the margin W(s) = min(u - s x) over the
    upper bounds minus max(l - s x) over the lower ones, as (s, min(u - s x),
    max(l - s x)). W is concave; its slope is x_l(s) - x_u(s) (the x of the
    lower and upper hull vertex that attain the extremes), which falls from
    stretch to stretch, so s is the edge slope where it turns negative. None
    when W has no maximum (the bounds leave the slope free)."""
    ux, uy, lx, ly = upper.xs, upper.ys, lower.xs, lower.ys
    if not ux or not lx:
        return None
    for low, _, i, j in _stretches(upper, lower):
        if lx[j] <= ux[i]:
            if low == -math.inf:
                return None
            return low, uy[i] - low * ux[i], -ly[j] - low * lx[j]
    return None


def _edge_slope(xs, ys, k):
    return (ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k])


class HostClock:
    """The clock model of one connection to a tracker. Feed it every read, in
    order: add_read() for a read that returned samples, add_empty_read() for
    one that returned none. Times are seconds on one monotonic clock
    (CLOCK_MONOTONIC for the package)."""

    def __init__(self, frames_per_report=1):
        self.restarts = 0
        self.newest = None
        self.reset(frames_per_report)

    def reset(self, frames_per_report=None):
        """Forgets everything (a tracker opened again); a restart when it
        had seen a sample."""
        if frames_per_report is not None:
            if int(frames_per_report) < 1:
                raise ValueError("frames_per_report must be 1 or more")
            self.frames_per_report = int(frames_per_report)
        seen = self.newest is not None
        self.newest = None
        self._restart()
        if not seen:
            self.restarts -= 1

    def _restart(self):
        self.envelopes = []
        self.pending = None  # (report, time): report not yet arrived at time
        self.contradictions = 0
        self.slope = math.nan
        self.reference = -1  # report the line's time is given for
        self.reference_time = math.nan
        self.uncertainty = math.nan
        self.ready = False
        self.restarts += 1

    # --- reads ---------------------------------------------------------------

    def add_read(self, first, newest_after_first_call, newest, first_call_end, last_call_start, end):
        """A read that returned samples.

        first, newest: the counters of its first and last sample;
        newest_after_first_call: the newest counter already queued when the
        read's first call returned, at first_call_end; last_call_start: when
        the call that found nothing more began (None when the read stopped
        before the queue ran dry); end: when that call returned."""
        if last_call_start is not None and isinstance(last_call_start, float) and math.isnan(last_call_start):
            last_call_start = None
        frames = self.frames_per_report
        first, newest_early, newest = first // frames, newest_after_first_call // frames, newest // frames
        times_ok = _finite(first_call_end, end) and first_call_end <= end and (
            last_call_start is None or (_finite(last_call_start) and first_call_end <= last_call_start <= end))
        if newest < first or (self.newest is not None and first < self.newest):
            self._restart()  # the counter went back: another tracker, or this one started again
        self.newest = newest
        pending, self.pending = self.pending, None
        if not times_ok:
            return
        upper = []
        if first <= newest_early <= newest:
            upper.append((newest_early, first_call_end))
        upper.append((newest, end))
        lower = [pending] if pending is not None and pending[0] == first else []
        following = None if last_call_start is None else ((newest + 1) & _COUNTER_MASK, last_call_start)
        if self._contradicts(upper, lower):
            self.pending = following
            return
        if lower and self.ready and lower[0][1] - self.time_of_report(first) > \
                max(LATE_SECONDS, LATE_UNCERTAINTIES * self.uncertainty):
            lower = []  # a report delivered late: its bound says nothing about the line
        self._rotate(end, upper[0])
        for e in self.envelopes:
            for report, time in upper:
                e.add_upper(report, time)
            for report, time in lower:
                e.add_lower(report, time)
            e.reads += 1
        self.pending = following
        self._fit()

    def add_empty_read(self, call_start):
        """A read that returned nothing; its one call began at call_start."""
        if self.newest is None or not _finite(call_start):
            return
        following = (self.newest + 1) & _COUNTER_MASK
        if self.pending is None or (self.pending[0] == following and call_start >= self.pending[1]):
            self.pending = (following, call_start)

    def _contradicts(self, upper, lower):
        """Whether these bounds miss the line by far; three such reads in a
        row end the line, and the model starts again from the third."""
        if not self.ready:
            return False
        limit = max(BREAK_SECONDS, BREAK_PERIODS * self.slope)
        far = any(self.time_of_report(report) - time > limit for report, time in upper) or \
            any(time - self.time_of_report(report) > limit for report, time in lower)
        if not far:
            self.contradictions = 0
            return False
        self.contradictions += 1
        if self.contradictions < BREAK_READS:
            return True
        self._restart()
        return False

    def _rotate(self, now, first_bound):
        envelopes = self.envelopes
        if not envelopes or now - envelopes[-1].start >= HALF_WINDOW:
            envelopes.append(_Envelopes(now, *first_bound))
        while len(envelopes) > 1 and now - envelopes[1].start >= HALF_WINDOW:
            envelopes.pop(0)

    def _fit(self):
        e = self.envelopes[0]
        fit = e.fit(self.newest)
        if fit is None or not fit[0] > 0:
            self.ready = False
            return
        slope, time, uncertainty = fit
        self.slope = slope
        self.reference = self.newest
        self.reference_time = e.time0 + time
        self.uncertainty = uncertainty
        # Once it gives times it keeps giving them within a looser limit:
        # between reads that happen to fall close to a report the spread at
        # the newest report widens for a while, and times that come and go
        # would serve nobody.
        limit = min(STAY_READY_FRACTION * slope, STAY_READY_SECONDS) if self.ready else \
            min(READY_FRACTION * slope, READY_SECONDS)
        self.ready = e.reads >= MIN_READS and uncertainty <= limit

    # --- times ---------------------------------------------------------------

    def time_of_report(self, report):
        """The line at a report number (not a counter): seconds."""
        return self.reference_time + self.slope * _difference(report, self.reference)

    def state(self):
        has_line = not math.isnan(self.slope) and self.reference >= 0
        return ClockModel(
            ready=self.ready,
            rate=1.0 / self.slope if has_line else math.nan,
            counter=self.reference * self.frames_per_report if has_line else -1,
            offset=self.reference_time if has_line else math.nan,
            reads=self.envelopes[0].reads if self.envelopes else 0,
            uncertainty=self.uncertainty if has_line else math.nan,
            restarts=self.restarts)


def late(slope):
    """How far above the line a lower bound may lie before it counts as a
    report delivered late."""
    return max(LATE_SECONDS, LATE_FRACTION * slope)


def _difference(a, b):
    """a - b for 64-bit counters, as a signed 64-bit number made float."""
    d = (a - b) & _COUNTER_MASK
    return float(d - (1 << 64) if d >> 63 else d)


def _finite(*values):
    return all(isinstance(v, (int, float)) and math.isfinite(v) for v in values)


def times_of(clock, counters):
    """Host times of samples with these counters (a uint64 array) as a
    float64 array, NaN while the model is not ready: the line at each one's
    report for its last frame (the Vista's frame 2n + 1: the report is sent
    once both are taken), and a frame period (half a report period on the
    Vista) earlier for each frame before it."""
    counters = np.asarray(counters, dtype=np.uint64)
    if not clock.ready:
        return np.full(counters.shape, np.nan)
    frames = clock.frames_per_report
    reports = counters // np.uint64(frames) if frames != 1 else counters
    # Differences from a recent report: exact as int64, and small.
    offsets = (reports - np.uint64(clock.reference)).view(np.int64).astype(np.float64)
    times = clock.reference_time + clock.slope * offsets
    if frames != 1:
        frames_before = (np.uint64(frames - 1) - counters % np.uint64(frames)).astype(np.float64) / frames
        times = times - clock.slope * frames_before
    return times
