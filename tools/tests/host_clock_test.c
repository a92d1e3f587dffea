/*
 * The clock model on its own (the Python package's tests hold it to the
 * package's model on a table of cases): reads of a tracker on a known
 * schedule, at counters up to the top of the 64-bit range, the Vista's
 * pairs, a counter that goes back, input no read gives, and a hull past its
 * capacity. Runs in the sanitizer build too.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include "host_clock.h"

static int failures = 0;

#define CHECK(condition, ...)                          \
    do {                                               \
        if (!(condition)) {                            \
            ++failures;                                \
            printf("%s:%d: ", __FILE__, __LINE__);     \
            printf(__VA_ARGS__);                       \
            printf("\n");                              \
        }                                              \
    } while (0)

static uint64_t rng = 88172645463325252ull;
static double uniform(double low, double high) {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return low + (high - low) * (double)(rng >> 11) / 9007199254740992.0;
}

/* A tracker whose report n (from 0) arrives at t0 + (n + 1) * period, read
 * at random intervals by a reader whose calls take a microsecond each. The
 * largest error of the model's times, for the samples of reads after
 * settle seconds; NaN when some such sample had no time. */
struct Schedule {
    double period;
    uint64_t firstCounter;
    unsigned frames;
    double seconds, settle;
};

static double largest_error(struct HostClock *clock, const struct Schedule *s) {
    const double t0 = 1000.0;
    double t = t0 + 0.001, worst = 0;
    uint64_t next = 0;
    while (t < t0 + s->seconds) {
        const uint64_t first = next;
        while (t0 + (double)(next + 1) * s->period <= t) ++next;
        if (next == first) {
            host_clock_add_empty_read(clock, t);
        } else {
            const double firstCallEnd = t + 1e-6;
            const uint64_t newestEarly = next - 1;
            const double lastCallStart = firstCallEnd + (double)(next - first) * 1e-6;
            while (t0 + (double)(next + 1) * s->period <= lastCallStart) ++next;
            const double end = lastCallStart + 1e-6;
            const uint64_t base = s->firstCounter;
            host_clock_add_read(clock, base + first * s->frames, base + newestEarly * s->frames,
                                base + (next - 1) * s->frames + s->frames - 1, firstCallEnd, lastCallStart, end);
            if (t > t0 + s->settle) {
                for (uint64_t n = first; n < next; ++n) {
                    for (unsigned k = 0; k < s->frames; ++k) {
                        const double got = host_clock_time_of(clock, base + n * s->frames + k);
                        if (isnan(got)) return NAN;
                        /* The report is made with its last frame; each earlier
                         * one is a frame period before. */
                        const double taken = t0 + (double)(n + 1) * s->period -
                                             s->period * (double)(s->frames - 1 - k) / (double)s->frames;
                        const double error = fabs(got - taken);
                        if (error > worst) worst = error;
                    }
                }
            }
            t = end;
        }
        t += uniform(0.005, 0.040);
    }
    return worst;
}

static void schedules(void) {
    const struct {
        const char *name;
        struct Schedule schedule;
        double tolerance;
    } cases[] = {
        {"2000/s", {1.0 / 2000, 0, 1, 4, 2}, 0.25e-3},
        {"250/s, 200 ppm fast", {1.0 / (250 * 1.0002), 0, 1, 4, 2}, 0.5e-3},
        {"2000/s at the top of the counter", {1.0 / 2000, UINT64_MAX - 20000, 1, 4, 2}, 0.25e-3},
        {"Vista pairs at 500/s", {1.0 / 500, 1000, 2, 4, 2}, 0.25e-3},
    };
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        static struct HostClock clock;
        host_clock_init(&clock, cases[c].schedule.frames);
        const double error = largest_error(&clock, &cases[c].schedule);
        CHECK(error <= cases[c].tolerance, "%s: largest error %g s (at most %g)", cases[c].name, error,
              cases[c].tolerance);
        struct HostClockState state;
        host_clock_state(&clock, &state);
        const double rate = 1.0 / cases[c].schedule.period;
        CHECK(fabs(state.rate - rate) < rate * 1e-5, "%s: rate %g, want %g", cases[c].name, state.rate, rate);
        CHECK(state.restarts == 0, "%s: %lld restarts", cases[c].name, state.restarts);
    }
}

static void counter_going_back_starts_afresh(void) {
    static struct HostClock clock;
    host_clock_init(&clock, 1);
    const struct Schedule first = {1.0 / 1000, 5000000, 1, 3, 2};
    CHECK(largest_error(&clock, &first) < 0.25e-3, "the first stream is timed");
    host_clock_add_read(&clock, 0, 3, 3, 2000.0, 2000.0001, 2000.0002);
    struct HostClockState state;
    host_clock_state(&clock, &state);
    CHECK(state.restarts == 1 && !state.ready && isnan(host_clock_time_of(&clock, 3)),
          "after the counter went back: %lld restarts, ready %d", state.restarts, state.ready);
}

static void reads_no_reader_makes_change_nothing(void) {
    static struct HostClock clock;
    host_clock_init(&clock, 1);
    const struct Schedule s = {1.0 / 1000, 0, 1, 3, 2};
    largest_error(&clock, &s);
    const double before = host_clock_time_of(&clock, 2990);
    const double bad[][3] = {{NAN, 1003.1, 1003.2}, {1003.1, 1003.2, INFINITY}, {1003.3, 1003.2, 1003.1},
                             {1003.1, 1003.3, 1003.2}, {-INFINITY, NAN, 1e308}};
    for (uint64_t b = 0; b < sizeof bad / sizeof bad[0]; ++b)
        host_clock_add_read(&clock, 3000 + 3 * b, 3001 + 3 * b, 3002 + 3 * b, bad[b][0], bad[b][1], bad[b][2]);
    host_clock_add_empty_read(&clock, NAN);
    host_clock_add_empty_read(&clock, -INFINITY);
    CHECK(host_clock_time_of(&clock, 2990) == before, "reads with times no reader makes moved the line");
}

static void a_hull_past_its_capacity_keeps_working(void) {
    /* Upper bounds on a convex curve all stay on the hull. */
    static struct HostClock clock;
    host_clock_init(&clock, 1);
    for (uint64_t n = 0; n < 3 * HOST_CLOCK_HULL_CAPACITY; ++n) {
        const double t = 1.0 + (double)n * 1e-3 + 1e-9 * (double)(n * n);
        host_clock_add_read(&clock, n, n, n, t, t, t);
    }
    CHECK(clock.envelopes[0].upper.count <= HOST_CLOCK_HULL_CAPACITY, "hull of %d vertices",
          clock.envelopes[0].upper.count);
}

/* Reads of every kind at random, sane and not: counters that jump, wrap and
 * go back, times that are NaN, infinite, huge or out of order. Nothing may
 * crash (the sanitizer build runs this), and a ready model gives finite
 * times. */
static void random_reads_never_break_it(void) {
    static struct HostClock clock;
    host_clock_init(&clock, 2);
    const double odd[] = {NAN, INFINITY, -INFINITY, 1e308, -1e308, 0.0, 5e-324};
    uint64_t counter = UINT64_MAX - 5000;
    double t = 100.0;
    for (int step = 0; step < 200000; ++step) {
        const double pick = uniform(0, 1);
        if (pick < 0.001) counter = (uint64_t)uniform(0, 1e6);
        else if (pick < 0.002) counter += (uint64_t)uniform(0, 1e15);
        const uint64_t first = counter;
        counter += (uint64_t)uniform(0, 40);
        double times[3] = {t + 1e-6, t + 2e-6, t + 3e-6};
        if (uniform(0, 1) < 0.01) times[(int)uniform(0, 3)] = odd[(int)uniform(0, 7)];
        if (uniform(0, 1) < 0.2)
            host_clock_add_empty_read(&clock, uniform(0, 1) < 0.01 ? odd[(int)uniform(0, 7)] : t);
        else
            host_clock_add_read(&clock, first, first + (counter - first) / 2, counter, times[0], times[1], times[2]);
        if (clock.ready)
            CHECK(isfinite(host_clock_time_of(&clock, counter)), "a ready model gave no time at step %d", step);
        t += uniform(0.001, 0.04);
    }
}

int main(void) {
    schedules();
    counter_going_back_starts_afresh();
    reads_no_reader_makes_change_nothing();
    a_hull_past_its_capacity_keeps_working();
    random_reads_never_break_it();
    if (failures == 0) printf("all clock model checks passed\n");
    return failures == 0 ? 0 : 1;
}
