// The host clock model on the schedules of a real bus (clock_schedule.h):
// once it first gives times, every time it gives lies within the row's
// bound of the moment the report was sent, its stated uncertainty covers
// the real error, and after a pause, a suspend or a slewed clock it gives
// times again within seconds.
#include <gtest/gtest.h>

#include <cstdio>

#include "clock_schedule.h"

namespace {

using clock_schedule::Schedule;

ocuvia::HostClock model;  // 160 KB: not on the stack

class ClockSchedules : public testing::TestWithParam<Schedule> {};

// A row without a pause, a stall, a suspend or a slew: the stream as it runs
// for hours.
bool steady(const Schedule &s) { return s.pauseAt < 0 && s.stallAt < 0 && s.suspendAt < 0 && s.slewAt < 0; }

TEST_P(ClockSchedules, TimesStayWithinTheirBoundsAndUncertainty) {
    const Schedule &s = GetParam();
    // The steady rows on more seeds: a stated uncertainty that fails to
    // cover the error does so on one phase of the reports against the polls
    // and one pattern of reads in several (seeds 5, 8, 9 and 10 found the
    // last such fault). The event rows' own bounds allow for their known
    // shortfalls, on the seeds they were measured on; the ten minutes of the
    // drifting rate take long enough on three.
    const uint64_t seeds = steady(s) && s.seconds <= 60 ? 12 : 3;
    for (uint64_t seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(testing::Message() << s.name << " seed " << seed);
        const clock_schedule::Outcome o = clock_schedule::run(s, seed, model);
        std::printf("%-28s seed %llu: ready at %.2f s, %lld/%lld reads timed, median %.1f us, p99 %.1f us, "
                    "largest %.1f us, offset %.1f us, beyond 3 sigma %.2f %%, gap after event %.2f s, restarts %lld\n",
                    s.name.c_str(), static_cast<unsigned long long>(seed), o.firstReady, o.timed, o.reads,
                    o.medianError * 1e6, o.p99Error * 1e6, o.largestError * 1e6, o.offset * 1e6,
                    o.timed ? 100.0 * static_cast<double>(o.beyondThree) / static_cast<double>(o.timed) : 0.0,
                    o.worstGapAfterEvent, o.restarts);
        EXPECT_LE(o.firstReady, s.readyWithin);
        EXPECT_LE(o.largestError, s.largestError);
        EXPECT_LE(static_cast<double>(o.beyondThree), s.mostBeyondThree * static_cast<double>(o.timed));
        EXPECT_LE(o.worstGapAfterEvent, s.timesAgainWithin);
        EXPECT_GE(static_cast<double>(o.timed), s.leastTimedShare * static_cast<double>(o.reads));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ClockSchedules, testing::ValuesIn(clock_schedule::table()),
                         [](const testing::TestParamInfo<Schedule> &row) { return row.param.name; });

}  // namespace

namespace {

// Reads of a 1000-a-second stream delivered at once, every 10 ms from
// `start` for `seconds`, the counter starting at `first`.
uint64_t feed(ocuvia::HostClock &clock, double start, double seconds, uint64_t first) {
    uint64_t next = first;
    for (double t = start; t < start + seconds; t += 0.0101) {
        while (start + static_cast<double>(next - first + 1) / 1000.0 <= t) clock.reportRead(next++, t);
        clock.nothingWaiting(t + 1e-6);
    }
    return next;
}

// A sample read under one line and popped after the model started afresh
// keeps that line's time; one of a read that contradicted the line has none.
TEST(HostClockRestart, SamplesKeepTheLineTheyWereReadUnder) {
    model.reset(1);
    const uint64_t next = feed(model, 1000.0, 3.0, 0);
    const uint32_t before = model.tag();
    const double timeBefore = model.timeOf(next - 1, before);
    ASSERT_FALSE(std::isnan(timeBefore));
    EXPECT_NEAR(timeBefore, 1000.0 + static_cast<double>(next) / 1000.0, 0.2e-3);
    // The counter leaps 10 s ahead with no time passing (a suspend): the
    // reads after it contradict the line until it starts afresh.
    feed(model, 1003.0, 1.0, next + 10000);
    OCUVIA_CLOCK_STATE state{};
    model.state(state);
    EXPECT_EQ(state.restarts, 1);
    EXPECT_NE(model.tag(), before);
    EXPECT_EQ(model.timeOf(next - 1, before), timeBefore);
    EXPECT_TRUE(std::isnan(model.timeOf(next - 1, before | ocuvia::HostClock::kContradictedBit)));
}

}  // namespace
