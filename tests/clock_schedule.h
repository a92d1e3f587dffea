// A tracker, a bus and a reader on a schedule, through the library's host
// clock model: the tracker sends its reports at its own clock's rate, the
// bus delivers them at its polls (or at once) and the host now and then
// late, the reader drains them at random intervals, and the host's clock
// may stand still (a suspend) or run fast (NTP slewing it). After each read
// the newest sample's time is held against the moment its report was sent,
// on the host's clock. Shared by the model's tests and its benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host_clock.h"

namespace clock_schedule {

struct Schedule {
    std::string name;
    double rate = 250;         // reports a second on the tracker's clock
    double seconds = 60;       // of the stream
    double trackerPpm = 200;   // the tracker's clock fast by
    double pollSeconds = 0;    // the bus's polls; 0 delivers at once
    double lateSeconds = 0;    // the host's least delay in delivering
    double lateMeanExtra = 0;  // and the mean of an exponential delay on top
    double readMin = 0.005, readMax = 0.040;  // seconds between reads
    unsigned framesPerReport = 1;
    // The stream stops for pauseSeconds at pauseAt; the counter goes on
    // where it stopped. With readInPauseAfter, a read comes that long after
    // the pause began: it ends on the last report before it.
    double pauseAt = -1, pauseSeconds = 0, readInPauseAfter = -1;
    // The host is held up for stallSeconds at stallAt: reports that reach it
    // meanwhile are delivered at the end.
    double stallAt = -1, stallSeconds = 0;
    // The host sleeps for suspendSeconds at suspendAt: its clock stands
    // still and nothing is read, while the tracker goes on sending.
    double suspendAt = -1, suspendSeconds = 0;
    // The host's clock runs slewPpm fast for slewSeconds from slewAt.
    double slewAt = -1, slewSeconds = 0, slewPpm = 0;
    // The tracker's rate drifts this many parts per million a minute.
    double driftPpmPerMinute = 0;
    // What each row must show once the model first gives times (and the
    // reports' phase has swept the bus's poll).
    double largestError = 0;         // seconds
    double readyWithin = 4;          // seconds from the start
    double timesAgainWithin = 8;     // seconds after a pause, a wake or a slew begins
    double leastTimedShare = 0.85;   // of the reads
    double mostBeyondThree = 0.01;   // share of timed reads beyond 3 stated uncertainties
};

struct Outcome {
    double firstReady = std::numeric_limits<double>::quiet_NaN();  // stream seconds
    long long reads = 0;        // reads with reports after first ready
    long long timed = 0;        // of which the newest sample had a time
    long long beyondThree = 0;  // of which the error exceeded 3 stated uncertainties
    double offset = 0;  // the constant the errors are taken about, seconds
    double medianError = 0, p99Error = 0, largestError = 0;  // seconds, absolute
    double worstGapAfterEvent = 0;  // longest run without times after an event began, seconds
    long long restarts = 0;
};

namespace detail {

// The host's clock at a true time.
inline double hostTime(const Schedule &s, double t) {
    double h = t;
    if (s.suspendAt >= 0 && t > s.suspendAt) h -= std::min(t - s.suspendAt, s.suspendSeconds);
    if (s.slewAt >= 0 && t > s.slewAt) h += std::min(t - s.slewAt, s.slewSeconds) * s.slewPpm * 1e-6;
    return 1000.0 + h;  // a monotonic clock does not start at 0
}

inline bool suspended(const Schedule &s, double t) {
    return s.suspendAt >= 0 && t >= s.suspendAt && t < s.suspendAt + s.suspendSeconds;
}

}  // namespace detail

// Runs one schedule through a fresh model.
inline Outcome run(const Schedule &s, uint64_t seed, ocuvia::HostClock &model) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::exponential_distribution<double> extra(s.lateMeanExtra > 0 ? 1.0 / s.lateMeanExtra : 1.0);
    model.reset(s.framesPerReport);

    // Every report: when it was sent and when it reached the host (true
    // times).
    std::vector<double> sent, arrived;
    {
        const double phase = unit(random) * s.pollSeconds;
        double t = unit(random) * 0.01;
        double lastArrival = 0;
        bool paused = false;
        while (t < s.seconds) {
            if (!paused && s.pauseAt >= 0 && t >= s.pauseAt) {
                t += s.pauseSeconds;
                paused = true;
            }
            sent.push_back(t);
            double arrival = t + s.lateSeconds + (s.lateMeanExtra > 0 ? extra(random) : 0.0);
            if (s.pollSeconds > 0) arrival = std::ceil((arrival - phase) / s.pollSeconds) * s.pollSeconds + phase;
            if (s.stallAt >= 0 && arrival >= s.stallAt && arrival < s.stallAt + s.stallSeconds)
                arrival = s.stallAt + s.stallSeconds;
            arrival = std::max(arrival, lastArrival);
            arrived.push_back(arrival);
            lastArrival = arrival;
            const double ppm = s.trackerPpm + s.driftPpmPerMinute * t / 60.0;
            t += 1.0 / (s.rate * (1.0 + ppm * 1e-6));
        }
    }

    // The reader. The HID buffer holds 64 reports; a full one drops new ones.
    constexpr size_t kBuffer = 64;
    constexpr double kCall = 2e-6;  // one read call
    constexpr double kSettleSeconds = 5.0;
    std::deque<size_t> buffer;
    size_t next = 0;  // next report to reach the buffer
    std::vector<double> errors, signedErrors, sigmas;
    Outcome outcome;
    // A suspend's event is the waking: nothing is read before it.
    double eventStart = std::min({s.pauseAt < 0 ? 1e300 : s.pauseAt,
                                  s.suspendAt < 0 ? 1e300 : s.suspendAt + s.suspendSeconds,
                                  s.slewAt < 0 ? 1e300 : s.slewAt, s.stallAt < 0 ? 1e300 : s.stallAt});
    double lastTimed = eventStart;
    double readInPause = s.readInPauseAfter >= 0 ? s.pauseAt + s.readInPauseAfter : -1;
    double t = 0.05;
    while (t < s.seconds) {
        if (detail::suspended(s, t)) {
            t = s.suspendAt + s.suspendSeconds + 1e-3;
            continue;
        }
        // A read: calls until one finds nothing.
        double call = t;
        size_t newest = SIZE_MAX;
        bool any = false;
        for (;;) {
            while (next < arrived.size() && arrived[next] <= call) {
                if (buffer.size() < kBuffer) buffer.push_back(next);
                ++next;
            }
            if (buffer.empty()) break;
            newest = buffer.front();
            buffer.pop_front();
            model.reportRead(newest, detail::hostTime(s, call + kCall));
            any = true;
            call += kCall;
        }
        const uint32_t tag = model.tag();
        const bool contradicted = model.nothingWaiting(detail::hostTime(s, call));
        if (any) {
            const uint64_t frame = uint64_t{newest} * s.framesPerReport + (s.framesPerReport - 1);
            const double time = model.timeOf(frame, contradicted ? tag | ocuvia::HostClock::kContradictedBit : tag);
            OCUVIA_CLOCK_STATE state{};
            model.state(state);
            if (std::isnan(outcome.firstReady) && !std::isnan(time)) outcome.firstReady = t;
            // The phase of the reports against the bus's polls sweeps the
            // whole poll in the first seconds; times are held to their
            // bounds from then on.
            if (!std::isnan(outcome.firstReady) && t >= kSettleSeconds) {
                ++outcome.reads;
                if (!std::isnan(time)) {
                    // Reports arrive on average this long after they are sent.
                    const double delay = s.lateSeconds + s.lateMeanExtra + s.pollSeconds / 2;
                    signedErrors.push_back(time - detail::hostTime(s, sent[newest]) - delay);
                    sigmas.push_back(state.uncertainty);
                    ++outcome.timed;
                    if (t >= eventStart) {
                        outcome.worstGapAfterEvent = std::max(outcome.worstGapAfterEvent, t - lastTimed);
                        lastTimed = t;
                    }
                }
            }
            outcome.restarts = state.restarts;
        }
        t = call + s.readMin + unit(random) * (s.readMax - s.readMin);
        if (readInPause >= 0 && t > readInPause) {
            t = std::max(call, readInPause);
            readInPause = -1;
        }
    }
    if (t >= eventStart) outcome.worstGapAfterEvent = std::max(outcome.worstGapAfterEvent, s.seconds - lastTimed);
    // No read sees the bus's and the host's least delay, nor how the
    // delays spread on the far side of it: times are held to the moments
    // the reports were sent up to one constant offset.
    if (!signedErrors.empty()) {
        std::vector<double> sorted = signedErrors;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
        outcome.offset = sorted[sorted.size() / 2];
    }
    for (size_t k = 0; k < signedErrors.size(); ++k) {
        const double error = std::abs(signedErrors[k] - outcome.offset);
        errors.push_back(error);
        if (error > 3 * sigmas[k]) ++outcome.beyondThree;
    }
    if (!errors.empty()) {
        std::sort(errors.begin(), errors.end());
        outcome.medianError = errors[errors.size() / 2];
        outcome.p99Error = errors[std::min(errors.size() - 1, errors.size() * 99 / 100)];
        outcome.largestError = errors.back();
    }
    return outcome;
}

// A row on a full-speed bus, which polls the tracker every millisecond.
inline Schedule fullSpeed(const char *name, double rate) {
    Schedule s;
    s.name = name;
    s.rate = rate;
    s.pollSeconds = 1e-3;
    return s;
}

// The table: the schedules a tracker meets on a real bus.
inline std::vector<Schedule> table() {
    std::vector<Schedule> rows;
    auto add = [&](Schedule s) { rows.push_back(s); };
    {
        Schedule s;
        s.name = "exact_2000";
        s.rate = 2000;
        s.largestError = 50e-6;
        add(s);
        s.name = "exact_250";
        s.rate = 250;
        s.largestError = 0.1e-3;
        add(s);
    }
    for (double rate : {120.0, 250.0, 1000.0}) {
        Schedule s;
        s.name = "poll_1ms_" + std::to_string(static_cast<int>(rate));
        s.rate = rate;
        s.pollSeconds = 1e-3;
        s.largestError = rate < 200 ? 1e-3 : 0.6e-3;
        add(s);
    }
    {
        Schedule s;
        s.name = "poll_125us_2000";
        s.rate = 2000;
        s.pollSeconds = 125e-6;
        s.largestError = 0.25e-3;
        add(s);
        s.name = "poll_1ms_2000_two_a_poll";
        s.pollSeconds = 1e-3;
        s.largestError = 0.6e-3;
        add(s);
        s.name = "vista_poll_1ms_250";
        s.rate = 250;
        s.framesPerReport = 2;
        add(s);
    }
    {
        Schedule s = fullSpeed("pause_15ms_250", 250);
        s.pauseAt = 20;
        s.pauseSeconds = 0.015;
        // A line started afresh rests on few bounds at first.
        s.largestError = 0.85e-3;
        s.leastTimedShare = 0.75;
        add(s);
        s.name = "pause_15ms_120";
        s.rate = 120;
        s.largestError = 1e-3;
        add(s);
        // A read inside the pause ends on the old stream's last report.
        s.name = "pause_15ms_250_read_inside";
        s.rate = 250;
        s.readInPauseAfter = 0.008;
        // Short of the one per cent beyond three uncertainties the steady
        // rows keep: the line started afresh claims too much for a second.
        s.mostBeyondThree = 0.02;
        add(s);
    }
    {
        // The host held up for 12 ms: a read meanwhile finds nothing although
        // reports were due, so its bound lies far above the band.
        Schedule s = fullSpeed("host_stall_12ms_250", 250);
        s.readMin = 0.0025;
        s.readMax = 0.0075;
        s.stallAt = 10;
        s.stallSeconds = 0.012;
        s.largestError = 0.6e-3;
        s.leastTimedShare = 0.75;
        add(s);
    }
    {
        Schedule s = fullSpeed("suspend_10s_250", 250);
        s.suspendAt = 20;
        s.suspendSeconds = 10;
        s.largestError = 0.75e-3;
        s.leastTimedShare = 0.7;
        add(s);
    }
    {
        Schedule s = fullSpeed("slew_500ppm_30s_250", 250);
        s.seconds = 90;
        s.slewAt = 20;
        s.slewSeconds = 30;
        s.slewPpm = 500;
        // The line takes seconds to be contradicted by a clock that
        // suddenly runs 500 ppm fast, and meanwhile its uncertainty does not
        // cover the growing error: short of the one per cent the other rows
        // keep.
        s.largestError = 1.5e-3;
        s.leastTimedShare = 0.5;
        s.mostBeyondThree = 0.10;
        add(s);
    }
    {
        Schedule s = fullSpeed("drift_6ppm_a_minute_250", 250);
        s.seconds = 600;
        s.driftPpmPerMinute = 6;
        s.largestError = 0.5e-3;
        add(s);
    }
    {
        Schedule s;
        s.name = "late_50us_exp30us_1000";
        s.rate = 1000;
        s.lateSeconds = 50e-6;
        s.lateMeanExtra = 30e-6;
        s.largestError = 0.25e-3;
        add(s);
    }
    return rows;
}

}  // namespace clock_schedule
