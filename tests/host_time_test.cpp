// Host times through the exported calls, against the virtual tracker's own
// record of when it made each report: the bus polls it, the reader reads at
// irregular moments, and each timed sample lands within its bound of the
// moment its report was made (up to one constant delay no read can see).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "made_times.h"
#include "tracker_fixture.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {



struct TimedSample {
    double readAt;  // seconds since reading began
    uint64_t frame;
    double time;
    double uncertainty;
};

// Reads for `duration` at random moments 5 to 20 ms apart, as a script
// that does other work between reads would.
std::vector<TimedSample> readTimed(std::chrono::milliseconds duration, uint64_t seed,
                                   const std::function<void(double)> &during = {}) {
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> pause(5000, 20000);
    std::vector<TimedSample> samples;
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < duration) {
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        if (during) during(now);
        T_RESULTS_STRUCT sample{};
        double time = 0;
        // Bounded: a library slower than the stream would never run dry.
        for (int popped = 0; popped < 4000 && dvoOcuviaGetResultWithTime(&sample, &time) >= 0; ++popped) {
            OCUVIA_CLOCK_STATE state{};
            dvoOcuviaGetClockState(&state);
            samples.push_back({now, sample.frameCount, time, state.uncertainty});
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    }
    return samples;
}

// The timed samples' errors against the made times, about their median.
std::vector<double> errorsAboutMedian(const std::vector<TimedSample> &samples, MadeTimes &made, double from,
                                      unsigned framesPerReport = 1) {
    std::vector<double> signedErrors;
    for (const TimedSample &s : samples) {
        double when = 0;
        if (s.readAt < from || std::isnan(s.time) || !made.find(s.frame / framesPerReport, when)) continue;
        signedErrors.push_back(s.time - when);
    }
    if (signedErrors.empty()) return {};
    std::vector<double> sorted = signedErrors;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (double &e : signedErrors) e = std::abs(e - median);
    return signedErrors;
}

using HostTimeTest = TrackerTest;

// The tracker's reads record into `made`: a member, so it outlives TearDown,
// whose close stops an intake thread that reads on after the test body.
class HostTimeWithMadeTimes : public TrackerTest {
protected:
    MadeTimes made;
};

TEST_F(HostTimeTest, CallsRefuseMissingArgumentsAndAClosedTracker) {
    T_RESULTS_STRUCT sample{};
    double time = 42;
    OCUVIA_CLOCK_STATE state{};
    EXPECT_EQ(dvoOcuviaGetResultWithTime(&sample, &time), OCUVIA_ERR_NO_DEVICE);
    EXPECT_EQ(dvoOcuviaGetClockState(&state), OCUVIA_ERR_NO_DEVICE);
    openTracker();
    EXPECT_EQ(dvoOcuviaGetResultWithTime(nullptr, &time), OCUVIA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dvoOcuviaGetResultWithTime(&sample, nullptr), OCUVIA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dvoOcuviaGetClockState(nullptr), OCUVIA_ERR_BAD_ARGUMENT);
    // Nothing streamed: nothing handed out, the time left alone, no line.
    EXPECT_EQ(dvoOcuviaGetResultWithTime(&sample, &time), OCUVIA_ERR_NO_DATA);
    EXPECT_EQ(time, 42);
    ASSERT_EQ(dvoOcuviaGetClockState(&state), OCUVIA_OK);
    EXPECT_EQ(state.ready, 0);
    EXPECT_TRUE(std::isnan(state.rate));
    EXPECT_TRUE(std::isnan(state.offset));
}

struct BusCase {
    const char *name;
    double rate;
    std::chrono::microseconds poll;
    std::chrono::milliseconds reading;
    // Once the reports' phase has swept the bus's poll (200 ppm sweeps a
    // 1 ms poll in 5 s) and the line has seen it, most samples have times
    // and every time lies within this many seconds.
    double from, bound;
    // The library's intake thread reads the tracker every millisecond
    // besides the caller's reads.
    bool intakeThread = false;
};

class HostTimeOnTheBus : public HostTimeWithMadeTimes, public testing::WithParamInterface<BusCase> {};

// The first times come within a couple of seconds; from then on every
// time lands within the bound, and the rate is the tracker's own.
TEST_P(HostTimeOnTheBus, TimesLandNearWhenEachReportWasMade) {
    const BusCase &c = GetParam();
    ocuvia_sim::TrackerOptions options;
    options.clockPpm = 200;
    options.usbPollPeriod = c.poll;
    options.reportMade = [this](uint64_t report, Clock::time_point when) { made.record(report, when); };
    ocuvia_sim::VirtualTracker &tracker = openTracker(options);
    if (c.intakeThread) {
        ASSERT_EQ(dvoOcuviaSetIntakeThread(1), 1);
    }
    tracker.startStream(c.rate);
    const std::vector<TimedSample> samples = readTimed(c.reading, 7);
    ASSERT_GT(samples.size(), 100u);
    const auto firstTimed = std::find_if(samples.begin(), samples.end(),
                                         [](const TimedSample &s) { return !std::isnan(s.time); });
    ASSERT_NE(firstTimed, samples.end());
    EXPECT_LT(firstTimed->readAt, 4.0);
    const std::vector<double> errors = errorsAboutMedian(samples, made, c.from);
    const auto after = std::count_if(samples.begin(), samples.end(), [&](const TimedSample &s) { return s.readAt >= c.from; });
    EXPECT_GT(errors.size(), static_cast<size_t>(after) / 2);
    ASSERT_FALSE(errors.empty());
    EXPECT_LT(*std::max_element(errors.begin(), errors.end()), c.bound);
    OCUVIA_CLOCK_STATE state{};
    ASSERT_EQ(dvoOcuviaGetClockState(&state), OCUVIA_OK);
    // Whether this very moment gives times is the ready share above.
    EXPECT_NEAR(state.rate / (c.rate * (1 + 200e-6)), 1.0, 50e-6);
    EXPECT_GT(state.reads, 16);
    EXPECT_EQ(state.restarts, 0);
}

INSTANTIATE_TEST_SUITE_P(Buses, HostTimeOnTheBus,
                         testing::Values(BusCase{"high_speed_2000", 2000, 125us, 4s, 2.0, 0.25e-3},
                                         BusCase{"full_speed_250", 250, 1000us, 12s, 8.0, 0.5e-3},
                                         BusCase{"high_speed_2000_thread", 2000, 125us, 4s, 2.0, 0.25e-3, true},
                                         // Reads every millisecond bound the arrivals so
                                         // closely that the poll's sweep shows: the line
                                         // holds once it has seen two sweeps.
                                         BusCase{"full_speed_250_thread", 250, 1000us, 20s, 12.0, 0.5e-3, true}),
                         [](const testing::TestParamInfo<BusCase> &row) { return std::string(row.param.name); });

// The Vista's two frames of a report are successive camera frames: the
// second one's time is the report's, the first half a report period before.
TEST_F(HostTimeTest, VistaFramesOfAReportAreHalfAPeriodApart) {
    ocuvia_sim::TrackerOptions options;
    options.model = ocuvia_sim::Model::kVista;
    ocuvia_sim::VirtualTracker &tracker = openTracker(options);
    tracker.startStream(250);
    const std::vector<TimedSample> samples = readTimed(2500ms, 3);
    OCUVIA_CLOCK_STATE state{};
    ASSERT_EQ(dvoOcuviaGetClockState(&state), OCUVIA_OK);
    ASSERT_EQ(state.ready, 1);
    // Reports that come in between the two pops may move the line a little.
    std::vector<double> steps;
    for (size_t k = 1; k < samples.size(); ++k) {
        const TimedSample &first = samples[k - 1], &second = samples[k];
        if (first.frame % 2 != 0 || second.frame != first.frame + 1 || std::isnan(first.time)) continue;
        steps.push_back(second.time - first.time);
        EXPECT_NEAR(steps.back(), 0.5 / state.rate, 0.2e-3);
    }
    ASSERT_GT(steps.size(), 50u);
    std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
    EXPECT_NEAR(steps[steps.size() / 2], 0.5 / state.rate, 1e-6);
}

struct EventCase {
    const char *name;
    std::function<void(ocuvia_sim::VirtualTracker &)> event;
    bool intakeThread = false;
};

class HostTimeAfterAnEvent : public HostTimeWithMadeTimes, public testing::WithParamInterface<EventCase> {};

// A stream that pauses, and a counter that leaps ahead with no time passing
// (a suspend as the host's clock sees it): every time given is NaN or
// within its bound of when the report was made, never off by the event, and
// times come again within seconds.
TEST_P(HostTimeAfterAnEvent, TimesAreRightOrNaNAndComeBack) {
    ocuvia_sim::TrackerOptions options;
    options.clockPpm = 200;
    options.usbPollPeriod = 125us;
    options.reportMade = [this](uint64_t report, Clock::time_point when) { made.record(report, when); };
    ocuvia_sim::VirtualTracker &tracker = openTracker(options);
    if (GetParam().intakeThread) {
        ASSERT_EQ(dvoOcuviaSetIntakeThread(1), 1);
    }
    tracker.startStream(1000);
    bool happened = false;
    const std::vector<TimedSample> samples = readTimed(7s, 11, [&](double now) {
        if (!happened && now >= 2.5) {
            GetParam().event(tracker);
            happened = true;
        }
    });
    const std::vector<double> errors = errorsAboutMedian(samples, made, 2.0);
    ASSERT_FALSE(errors.empty());
    EXPECT_LT(*std::max_element(errors.begin(), errors.end()), 0.5e-3);
    const bool timedAgain = std::any_of(samples.begin(), samples.end(), [](const TimedSample &s) {
        return s.readAt > 6.0 && !std::isnan(s.time);
    });
    EXPECT_TRUE(timedAgain);
}

INSTANTIATE_TEST_SUITE_P(
    Events, HostTimeAfterAnEvent,
    testing::Values(EventCase{"pause_15ms", [](ocuvia_sim::VirtualTracker &tracker) { tracker.pauseStream(15ms); }},
                    EventCase{"pause_100ms", [](ocuvia_sim::VirtualTracker &tracker) { tracker.pauseStream(100ms); }},
                    EventCase{"jump_10s", [](ocuvia_sim::VirtualTracker &tracker) { tracker.jumpCounter(10000); }},
                    EventCase{"pause_100ms_thread",
                              [](ocuvia_sim::VirtualTracker &tracker) { tracker.pauseStream(100ms); }, true},
                    EventCase{"jump_10s_thread",
                              [](ocuvia_sim::VirtualTracker &tracker) { tracker.jumpCounter(10000); }, true}),
    [](const testing::TestParamInfo<EventCase> &row) { return std::string(row.param.name); });

}  // namespace
