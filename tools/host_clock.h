/*
 * host_clock - when each report reached the host, estimated from the reads
 * that drained it.
 *
 * The tracker numbers its reports and sends them at a steady rate of its own
 * clock, so on the host's clock they arrive on a line, arrival = a + b * n.
 * Each read bounds that line: the newest report it returned had arrived when
 * the call that returned it ended, and the report after it had not when the
 * read's last call (the one that found nothing more) began; the second
 * bound counts only once a later read shows that report (a report lost to a
 * full buffer never arrived). The model keeps the envelopes of those bounds
 * over the last minute or so as convex hulls, takes the average of every
 * line that passes between them and, as its uncertainty, the spread of their
 * times at the newest report. It starts afresh when the counter goes back
 * and when three reads in a row contradict the line by far.
 *
 * The Python package's ocuvia/_clock.py is the same model, step for step;
 * the package's tests hold the two to the same results. Fixed-size storage,
 * no allocation; one model per connection, used from one thread.
 *
 * Times are seconds on one monotonic clock (CLOCK_MONOTONIC for the tools).
 */
#ifndef OCUVIA_HOST_CLOCK_H
#define OCUVIA_HOST_CLOCK_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { HOST_CLOCK_HULL_CAPACITY = 256, HOST_CLOCK_MAX_ENVELOPES = 3 };

/* The lower convex hull of points added in increasing x. */
struct HostClockHull {
    int count;
    double x[HOST_CLOCK_HULL_CAPACITY];
    double y[HOST_CLOCK_HULL_CAPACITY];
};

/* Bounds gathered since start, relative to the first bound's report and
 * time. Upper bounds as they are, lower bounds with the time negated. */
struct HostClockEnvelopes {
    double start;
    uint64_t report0;
    double time0;
    long long reads;
    struct HostClockHull upper, lower;
};

struct HostClock {
    unsigned framesPerReport;
    int envelopeCount;
    struct HostClockEnvelopes envelopes[HOST_CLOCK_MAX_ENVELOPES];
    bool hasNewest;
    uint64_t newest; /* in reports */
    bool hasPending; /* report pendingReport had not arrived at pendingTime */
    uint64_t pendingReport;
    double pendingTime;
    int contradictions;
    bool hasLine;
    double slope; /* seconds a report */
    uint64_t reference; /* report the line's time is given for */
    double referenceTime;
    double uncertainty;
    bool ready;
    long long restarts;
};

/* The model as it stands. */
struct HostClockState {
    bool ready;           /* whether it gives times */
    double rate;          /* reports a second; NaN before it has a line */
    uint64_t counter;     /* a recent sample counter (0 before it has a line) */
    double offset;        /* host time of report `counter`; NaN before it has a line */
    long long reads;      /* reads it rests on */
    double uncertainty;   /* seconds (standard deviation); NaN before it has a line */
    long long restarts;   /* times it started afresh */
};

/* framesPerReport: 2 for the Vista (its frames 2n and 2n + 1 are one
 * report), 1 for the other models; 0 is taken as 1. */
void host_clock_init(struct HostClock *clock, unsigned framesPerReport);

/* Forgets everything, as for a tracker opened again. */
void host_clock_reset(struct HostClock *clock);

/* A read that returned samples: the counters of its first and last sample,
 * the newest counter already queued when its first call returned (at
 * firstCallEnd), when the call that found nothing more began
 * (lastCallStart; NaN when the read stopped before the queue ran dry) and
 * when that call returned (end). */
void host_clock_add_read(struct HostClock *clock, uint64_t first, uint64_t newestAfterFirstCall, uint64_t newest,
                         double firstCallEnd, double lastCallStart, double end);

/* A read that returned nothing; its one call began at callStart. */
void host_clock_add_empty_read(struct HostClock *clock, double callStart);

/* Host time of the sample with this counter; NaN while the model is not
 * ready. The report's arrival is its last frame's time (the Vista's frame
 * 2n + 1); frame 2n comes half a report period before. */
double host_clock_time_of(const struct HostClock *clock, uint64_t counter);

void host_clock_state(const struct HostClock *clock, struct HostClockState *state);

#ifdef __cplusplus
}
#endif

#endif
