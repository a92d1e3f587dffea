/*
 * host_clock - the clock model of host_clock.h. Every step mirrors
 * python/ocuvia/_clock.py, in the same order of floating-point operations,
 * so that the two give the same times; the reasoning is told there.
 */
#include "host_clock.h"

#include <math.h>
#include <string.h>

/* Seconds of reads each pair of hulls gathers before it is the model; a pair
 * lives for twice this. */
static const double kHalfWindow = 30.0;
/* Reads the model must rest on before it gives times. */
static const long long kMinReads = 16;
/* The model gives times once its uncertainty is at most the smaller of a
 * part of a report period and some seconds, and goes on giving them within
 * a looser pair of limits. */
static const double kReadyFraction = 1.0 / 16;
static const double kStayReadyFraction = 1.0 / 2;
static const double kReadySeconds = 150e-6;
static const double kStayReadySeconds = 300e-6;
/* A bound that misses the line by more than this many periods (or seconds,
 * whichever is more) contradicts it; three reads in a row end the line. */
static const double kBreakPeriods = 10.0;
static const double kBreakSeconds = 0.02;
static const int kBreakReads = 3;
/* Rounding in seconds that is no contradiction. */
static const double kTolerance = 1e-9;
/* A lower bound that lies above the upper envelope by more than this many
 * seconds, or this part of a period if that is more, came from a report
 * delivered late, and is dropped. */
static const double kLateSeconds = 100e-6;
static const double kLateFraction = 1.0 / 8;
/* Against the line itself, a lower bound is late past the larger of that
 * many seconds and this many uncertainties. */
static const double kLateUncertainties = 3.0;

static double late(double slope) {
    const double periods = kLateFraction * slope;
    return periods > kLateSeconds ? periods : kLateSeconds;
}

/* a - b for 64-bit counters, as a signed number made double. */
static double difference(uint64_t a, uint64_t b) { return (double)(int64_t)(a - b); }

static void hull_add(struct HostClockHull *h, double x, double y) {
    int n = h->count;
    if (n > 0 && x <= h->x[n - 1]) {
        /* Bounds come in report order; at the same report only a tighter one
         * counts. */
        if (x < h->x[n - 1] || y >= h->y[n - 1]) return;
        --n;
    }
    while (n >= 2 && (h->x[n - 1] - h->x[n - 2]) * (y - h->y[n - 2]) - (h->y[n - 1] - h->y[n - 2]) * (x - h->x[n - 2]) <= 0)
        --n;
    if (n == HOST_CLOCK_HULL_CAPACITY) {
        /* At the capacity the oldest vertex goes: the bounds only loosen. */
        memmove(h->x, h->x + 1, (size_t)(n - 1) * sizeof h->x[0]);
        memmove(h->y, h->y + 1, (size_t)(n - 1) * sizeof h->y[0]);
        --n;
    }
    h->x[n] = x;
    h->y[n] = y;
    h->count = n + 1;
}

/* The hull at x; false outside the span of its vertices. */
static bool hull_value(const struct HostClockHull *h, double x, double *value) {
    int k = h->count - 1;
    if (k < 0 || x > h->x[k] || x < h->x[0]) return false;
    while (h->x[k] > x) --k;
    if (h->x[k] == x)
        *value = h->y[k];
    else
        *value = h->y[k] + (h->y[k + 1] - h->y[k]) * (x - h->x[k]) / (h->x[k + 1] - h->x[k]);
    return true;
}

static double edge_slope(const struct HostClockHull *h, int k) {
    return (h->y[k + 1] - h->y[k]) / (h->x[k + 1] - h->x[k]);
}

/* The stretches of slope between the hulls' edge slopes, in increasing
 * order: see _stretches. On each, the lowest upper bound less s x is at
 * upper vertex i, the highest lower bound less s x at lower vertex j. */
struct Stretches {
    const struct HostClockHull *upper, *lower;
    int i, j, nextUpper, nextLower;
    double low, high;
    double upperEdge, lowerEdge; /* the slopes of the next edges, INFINITY past the last */
    bool started;
};

static void stretches_begin(struct Stretches *w, const struct HostClockHull *upper, const struct HostClockHull *lower) {
    *w = (struct Stretches){.upper = upper, .lower = lower, .i = 0, .j = lower->count - 1, .nextUpper = 0,
                            .nextLower = lower->count - 2, .low = -INFINITY, .high = -INFINITY};
}

/* The next stretch into w->low, w->high, w->i, w->j; false past the last. */
static bool stretches_next(struct Stretches *w) {
    if (w->started) {
        if (w->high == INFINITY) return false;
        /* Over the edge that ended the stretch before. */
        if (w->upperEdge <= w->lowerEdge) {
            ++w->nextUpper;
            w->i = w->nextUpper;
        } else {
            w->j = w->nextLower;
            --w->nextLower;
        }
        w->low = w->high;
    }
    w->started = true;
    w->upperEdge = w->nextUpper < w->upper->count - 1 ? edge_slope(w->upper, w->nextUpper) : INFINITY;
    w->lowerEdge = w->nextLower >= 0 ? -edge_slope(w->lower, w->nextLower) : INFINITY;
    w->high = w->upperEdge < w->lowerEdge ? w->upperEdge : w->lowerEdge;
    return true;
}

/* The slope with the widest margin between the envelopes: see
 * _widest_margin. False when the bounds leave the slope free. */
static bool widest_margin(const struct HostClockHull *upper, const struct HostClockHull *lower, double *slope,
                          double *upperIntercept, double *lowerIntercept) {
    if (upper->count == 0 || lower->count == 0) return false;
    struct Stretches w;
    stretches_begin(&w, upper, lower);
    while (stretches_next(&w)) {
        if (lower->x[w.j] <= upper->x[w.i]) {
            if (w.low == -INFINITY) return false;
            *slope = w.low;
            *upperIntercept = upper->y[w.i] - w.low * upper->x[w.i];
            *lowerIntercept = -lower->y[w.j] - w.low * lower->x[w.j];
            return true;
        }
    }
    return false;
}

/* Integrals over the lines the bounds allow: see _moments. */
static bool moments(const struct HostClockHull *upper, const struct HostClockHull *lower, double x, double centre,
                    double out[4]) {
    double area = 0, slopeMoment = 0, first = 0, second = 0;
    struct Stretches w;
    stretches_begin(&w, upper, lower);
    while (stretches_next(&w)) {
        const int i = w.i, j = w.j;
        const double top0 = upper->y[i] - centre, top1 = x - upper->x[i];
        const double bottom0 = -lower->y[j] - centre, bottom1 = x - lower->x[j];
        const double d = upper->x[i] - lower->x[j];
        const double c = upper->y[i] + lower->y[j];
        double a = w.low, b = w.high;
        if (d > 0) {
            if (c / d < b) b = c / d;
        } else if (d < 0) {
            if (c / d > a) a = c / d;
        } else if (c <= 0) {
            b = a;
        }
        if (b > a) {
            if (a == -INFINITY || b == INFINITY) return false;
            const double points[3] = {a, (a + b) / 2, b};
            const double weights[3] = {1.0, 4.0, 1.0};
            for (int p = 0; p < 3; ++p) {
                const double s = points[p];
                const double top = top0 + s * top1;
                const double bottom = bottom0 + s * bottom1;
                const double weight = weights[p] * (b - a) / 6;
                area += weight * (top - bottom);
                slopeMoment += weight * s * (top - bottom);
                first += weight * (top * top - bottom * bottom) / 2;
                second += weight * (top * top * top - bottom * bottom * bottom) / 3;
            }
        }
    }
    out[0] = area;
    out[1] = slopeMoment;
    out[2] = first;
    out[3] = second;
    return true;
}

/* The line at report `newest` in the pair's own time: see
 * _Envelopes.fit. */
static bool envelopes_fit(struct HostClockEnvelopes *e, uint64_t newest, double *slopeOut, double *timeOut,
                          double *uncertaintyOut) {
    double slope = 0, upperIntercept = 0, lowerIntercept = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (!widest_margin(&e->upper, &e->lower, &slope, &upperIntercept, &lowerIntercept)) return false;
        if (upperIntercept - lowerIntercept >= -kTolerance) break;
        /* The lower bound furthest above the upper envelope goes, when far
         * enough above it to be a report delivered late. */
        struct HostClockHull *lower = &e->lower;
        int worst = 0;
        double excess = -INFINITY;
        for (int v = 0; v < lower->count; ++v) {
            const double above = -lower->y[v] - slope * lower->x[v] - upperIntercept;
            if (above > excess) {
                worst = v;
                excess = above;
            }
        }
        if (excess <= late(slope)) break;
        memmove(lower->x + worst, lower->x + worst + 1, (size_t)(lower->count - worst - 1) * sizeof lower->x[0]);
        memmove(lower->y + worst, lower->y + worst + 1, (size_t)(lower->count - worst - 1) * sizeof lower->y[0]);
        --lower->count;
    }
    const double x = difference(newest, e->report0);
    const double centre = (upperIntercept + lowerIntercept) / 2 + slope * x;
    if (upperIntercept - lowerIntercept > 0) {
        double sums[4];
        if (!moments(&e->upper, &e->lower, x, centre, sums)) return false;
        if (sums[0] > 0) {
            const double mean = sums[2] / sums[0];
            const double variance = sums[3] / sums[0] - mean * mean;
            *slopeOut = sums[1] / sums[0];
            *timeOut = centre + mean;
            *uncertaintyOut = sqrt(variance > 0.0 ? variance : 0.0);
            return true;
        }
    }
    *slopeOut = slope;
    *timeOut = centre;
    *uncertaintyOut = lowerIntercept > upperIntercept ? (lowerIntercept - upperIntercept) / 2 : 0.0;
    return true;
}

static void restart(struct HostClock *clock) {
    clock->envelopeCount = 0;
    clock->hasPending = false;
    clock->contradictions = 0;
    clock->hasLine = false;
    clock->slope = NAN;
    clock->reference = 0;
    clock->referenceTime = NAN;
    clock->uncertainty = NAN;
    clock->ready = false;
    ++clock->restarts;
}

void host_clock_init(struct HostClock *clock, unsigned framesPerReport) {
    memset(clock, 0, sizeof *clock);
    clock->framesPerReport = framesPerReport == 0 ? 1 : framesPerReport;
    restart(clock);
    clock->restarts = 0;
}

void host_clock_reset(struct HostClock *clock) {
    const bool seen = clock->hasNewest;
    clock->hasNewest = false;
    restart(clock);
    if (!seen) --clock->restarts;
}

static double time_of_report(const struct HostClock *clock, uint64_t report) {
    return clock->referenceTime + clock->slope * difference(report, clock->reference);
}

struct Bound {
    uint64_t report;
    double time;
};

static bool contradicts(struct HostClock *clock, const struct Bound *upper, int upperCount, const struct Bound *lower,
                        int lowerCount) {
    if (!clock->ready) return false;
    const double periods = kBreakPeriods * clock->slope;
    const double limit = periods > kBreakSeconds ? periods : kBreakSeconds;
    bool far = false;
    for (int b = 0; b < upperCount; ++b)
        if (time_of_report(clock, upper[b].report) - upper[b].time > limit) far = true;
    for (int b = 0; b < lowerCount; ++b)
        if (lower[b].time - time_of_report(clock, lower[b].report) > limit) far = true;
    if (!far) {
        clock->contradictions = 0;
        return false;
    }
    ++clock->contradictions;
    if (clock->contradictions < kBreakReads) return true;
    restart(clock);
    return false;
}

static void rotate(struct HostClock *clock, double now, const struct Bound *firstBound) {
    if (clock->envelopeCount == 0 || now - clock->envelopes[clock->envelopeCount - 1].start >= kHalfWindow) {
        if (clock->envelopeCount == HOST_CLOCK_MAX_ENVELOPES) {
            /* Never reached (rotation keeps at most two between reads), but
             * the storage is fixed: the oldest goes first. */
            memmove(&clock->envelopes[0], &clock->envelopes[1],
                    (HOST_CLOCK_MAX_ENVELOPES - 1) * sizeof clock->envelopes[0]);
            --clock->envelopeCount;
        }
        struct HostClockEnvelopes *e = &clock->envelopes[clock->envelopeCount++];
        e->start = now;
        e->report0 = firstBound->report;
        e->time0 = firstBound->time;
        e->reads = 0;
        e->upper.count = 0;
        e->lower.count = 0;
    }
    while (clock->envelopeCount > 1 && now - clock->envelopes[1].start >= kHalfWindow) {
        memmove(&clock->envelopes[0], &clock->envelopes[1],
                (size_t)(clock->envelopeCount - 1) * sizeof clock->envelopes[0]);
        --clock->envelopeCount;
    }
}

static void fit(struct HostClock *clock) {
    struct HostClockEnvelopes *e = &clock->envelopes[0];
    double slope = 0, time = 0, uncertainty = 0;
    if (!envelopes_fit(e, clock->newest, &slope, &time, &uncertainty) || !(slope > 0)) {
        clock->ready = false;
        return;
    }
    clock->hasLine = true;
    clock->slope = slope;
    clock->reference = clock->newest;
    clock->referenceTime = e->time0 + time;
    clock->uncertainty = uncertainty;
    double limit;
    if (clock->ready) {
        limit = kStayReadyFraction * slope;
        if (kStayReadySeconds < limit) limit = kStayReadySeconds;
    } else {
        limit = kReadyFraction * slope;
        if (kReadySeconds < limit) limit = kReadySeconds;
    }
    clock->ready = e->reads >= kMinReads && uncertainty <= limit;
}

static void set_pending(struct HostClock *clock, bool drained, uint64_t newest, double lastCallStart) {
    clock->hasPending = drained;
    clock->pendingReport = newest + 1;
    clock->pendingTime = lastCallStart;
}

void host_clock_add_read(struct HostClock *clock, uint64_t first, uint64_t newestAfterFirstCall, uint64_t newest,
                         double firstCallEnd, double lastCallStart, double end) {
    const uint64_t frames = clock->framesPerReport;
    first /= frames;
    const uint64_t newestEarly = newestAfterFirstCall / frames;
    newest /= frames;
    const bool drained = !isnan(lastCallStart);
    const bool timesOk = isfinite(firstCallEnd) && isfinite(end) && firstCallEnd <= end &&
                         (!drained || (isfinite(lastCallStart) && firstCallEnd <= lastCallStart && lastCallStart <= end));
    if (newest < first || (clock->hasNewest && first < clock->newest)) restart(clock);
    clock->hasNewest = true;
    clock->newest = newest;
    const bool hadPending = clock->hasPending;
    const struct Bound pending = {clock->pendingReport, clock->pendingTime};
    clock->hasPending = false;
    if (!timesOk) return;
    struct Bound upper[2];
    int upperCount = 0;
    if (first <= newestEarly && newestEarly <= newest) upper[upperCount++] = (struct Bound){newestEarly, firstCallEnd};
    upper[upperCount++] = (struct Bound){newest, end};
    int lowerCount = hadPending && pending.report == first ? 1 : 0;
    if (contradicts(clock, upper, upperCount, &pending, lowerCount)) {
        set_pending(clock, drained, newest, lastCallStart);
        return;
    }
    /* A report delivered late: its bound says nothing about the line. */
    if (lowerCount && clock->ready) {
        const double uncertainties = kLateUncertainties * clock->uncertainty;
        const double limit = uncertainties > kLateSeconds ? uncertainties : kLateSeconds;
        if (pending.time - time_of_report(clock, first) > limit) lowerCount = 0;
    }
    rotate(clock, end, &upper[0]);
    for (int n = 0; n < clock->envelopeCount; ++n) {
        struct HostClockEnvelopes *e = &clock->envelopes[n];
        for (int b = 0; b < upperCount; ++b)
            hull_add(&e->upper, difference(upper[b].report, e->report0), upper[b].time - e->time0);
        if (lowerCount) {
            /* Above the upper envelope the report came late; dropped before
             * it enters the hull, where it would push out the bounds around
             * it. */
            const double x = difference(pending.report, e->report0), y = pending.time - e->time0;
            double ceiling = 0;
            if (!hull_value(&e->upper, x, &ceiling) || !(y > ceiling)) hull_add(&e->lower, x, -y);
        }
        ++e->reads;
    }
    set_pending(clock, drained, newest, lastCallStart);
    fit(clock);
}

void host_clock_add_empty_read(struct HostClock *clock, double callStart) {
    if (!clock->hasNewest || !isfinite(callStart)) return;
    const uint64_t following = clock->newest + 1;
    if (!clock->hasPending || (clock->pendingReport == following && callStart >= clock->pendingTime)) {
        clock->hasPending = true;
        clock->pendingReport = following;
        clock->pendingTime = callStart;
    }
}

double host_clock_time_of(const struct HostClock *clock, uint64_t counter) {
    if (!clock->ready) return NAN;
    /* A report's frames are successive camera frames, the report sent once
     * the last is taken: its arrival is the last frame's time, and each
     * earlier frame is a frame period (report period / frames) before. */
    const unsigned frames = clock->framesPerReport;
    const double framesBefore = (double)(frames - 1 - (unsigned)(counter % frames)) / (double)frames;
    return time_of_report(clock, counter / frames) - clock->slope * framesBefore;
}

void host_clock_state(const struct HostClock *clock, struct HostClockState *state) {
    state->ready = clock->ready;
    state->rate = clock->hasLine ? 1.0 / clock->slope : NAN;
    state->counter = clock->hasLine ? clock->reference * clock->framesPerReport : 0;
    state->offset = clock->hasLine ? clock->referenceTime : NAN;
    state->reads = clock->envelopeCount > 0 ? clock->envelopes[0].reads : 0;
    state->uncertainty = clock->hasLine ? clock->uncertainty : NAN;
    state->restarts = clock->restarts;
}
