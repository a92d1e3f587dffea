#include "host_clock.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace ocuvia {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Seconds of bounds the line rests on: long enough for a rate good to a few
// parts per million and for the phase of the reports against a polled bus
// to sweep its whole poll, short enough to follow a host clock that NTP
// slews.
constexpr double kWindowSeconds = 30.0;
// The line gives times once it rests on this many reads over this many
// seconds, with an uncertainty no larger than the larger of a part of a
// report period and some time: the band of a full-speed bus's 1 ms polls
// alone gives about 0.3 ms.
constexpr long long kMinReads = 16;
constexpr double kMinSpanSeconds = 1.0;
constexpr double kReadyPeriods = 0.1;
constexpr double kReadySeconds = 0.35e-3;
// A bound that misses the line by more than this contradicts it: twice a
// full-speed bus's poll, more than the host's usual lateness in delivering a
// report. Not widened with the uncertainty: a clock that bends away from the
// line widens that too, and a line checked against a tighter margin would
// be contradicted by the band of a polled bus before it has seen all of it.
constexpr double kContradictSeconds = 2e-3;
// Contradicting reads, before this many clean ones in a row put them down
// to chance, that end the line.
constexpr int kBreakReads = 3;
constexpr int kCleanReads = 8;
// A read of this many reports may have met a full HID buffer, whose newest
// reports are dropped: its newest arrived long before the read ended.
constexpr int kOverflowReports = 48;
// How many spacings of the bounds nearest a side's line it may lie off.
constexpr double kSupportSpacings = 5.0;
// The middle of the band is known no better than this share of its width:
// each side rests on the few bounds nearest the band's edge, and the
// reports' phase against the bus's polls reaches that edge only now and
// then. Without it, a 125 us poll's line stated 6 us where the errors
// reached 23 us.
constexpr double kBandShare = 0.1;
// How stale the line may be: a fit costs tens of microseconds, and a caller
// popping samples one by one while reports keep coming would otherwise pay
// one for every sample.
constexpr double kRefitSeconds = 0.05;

double difference(uint64_t a, uint64_t b) { return static_cast<double>(static_cast<int64_t>(a - b)); }

}  // namespace

double hostNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

constinit HostClock hostClock;

double HostClock::Line::at(uint64_t report) const { return referenceTime + slope * difference(report, reference); }

void HostClock::Bounds::add(uint64_t report, double time) {
    if (end - begin == kCapacity) ++begin;
    reports[end % kCapacity] = report;
    times[end % kCapacity] = time;
    ++end;
}

void HostClock::Bounds::keepSince(double since) {
    while (begin < end && time(begin) < since) ++begin;
}

void HostClock::reset(unsigned framesPerReport) {
    framesPerReport_ = framesPerReport == 0 ? 1 : framesPerReport;
    upper_.clear();
    lower_.clear();
    hasNewest_ = inDrain_ = drainBad_ = hasPending_ = dirty_ = false;
    drainReports_ = contradictions_ = cleanReads_ = 0;
    line_ = lastReady_ = beforeSuspect_ = Line{};
    for (Line &line : history_) line = Line{};
    restarts_ = 0;
    // Samples of the tracker before never match.
    ++generation_;
}

void HostClock::restart(bool keepSinceSuspicion) {
    history_[generation_ % kHistory] = checkedAgainst();
    ++generation_;
    ++restarts_;
    if (keepSinceSuspicion) {
        upper_.keepSince(suspectSince_);
        lower_.keepSince(suspectSince_);
    } else {
        upper_.clear();
        lower_.clear();
    }
    contradictions_ = 0;
    cleanReads_ = 0;
    line_ = lastReady_ = beforeSuspect_ = Line{};
    dirty_ = true;
}

void HostClock::contradiction(double since) {
    if (drainBad_) return;  // one per read
    drainBad_ = true;
    cleanReads_ = 0;
    if (contradictions_ == 0) {
        suspectSince_ = since;
        beforeSuspect_ = checkedAgainst();
    }
    if (++contradictions_ >= kBreakReads) restart(true);
}

void HostClock::reportRead(uint64_t report, double callEnd) {
    if (hasNewest_ && report <= newest_) {
        // The counter went back: a tracker that started again.
        restart(false);
        hasPending_ = false;
    }
    if (!inDrain_) drainStart_ = callEnd;
    inDrain_ = true;
    const Line &line = checkedAgainst();
    bool bounded = hasPending_ && report == pendingReport_ && pendingTime_ <= callEnd;
    if (line.ready) {
        // Later than the line allows (the stream paused, or the host was
        // held up delivering it): that bound would drag the line above the
        // lower bounds off the band for as long as it is kept.
        if (bounded && pendingTime_ - line.at(report) > kContradictSeconds) {
            contradiction(drainStart_);
            bounded = false;
        }
        // Earlier (the host's clock stood still while the tracker's ran on).
        if (line.at(report) - callEnd > kContradictSeconds) contradiction(drainStart_);
    }
    // A report that never came (a full buffer drops the newest) bounds
    // nothing; the one read next is not the one that had not arrived.
    if (bounded) {
        lower_.add(report, pendingTime_);
        dirty_ = true;
    }
    hasPending_ = false;
    drainNewest_ = report;
    drainEnd_ = callEnd;
    ++drainReports_;
    hasNewest_ = true;
    newest_ = report;
}

bool HostClock::nothingWaiting(double callStart) {
    bool bad = false;
    if (inDrain_) {
        const Line &line = checkedAgainst();
        // The newest report of a read arrived at most a period (and the
        // bus's delay) before the read ended, unless reports were dropped.
        // When it did not, the stream stopped after it (a pause): this
        // read's bound is the old stream's, and what follows starts after
        // it.
        const bool stale = line.ready && drainReports_ < kOverflowReports &&
                           drainEnd_ - line.at(drainNewest_) > line.slope + kContradictSeconds;
        if (stale) contradiction(std::nextafter(drainEnd_, INFINITY));
        bad = drainBad_ || contradictions_ > 0;
        if (!drainBad_ && contradictions_ > 0 && ++cleanReads_ >= kCleanReads) {
            contradictions_ = 0;
            cleanReads_ = 0;
        }
        if (!stale) upper_.add(drainNewest_, drainEnd_);
        upper_.keepSince(drainEnd_ - kWindowSeconds);
        lower_.keepSince(drainEnd_ - kWindowSeconds);
        dirty_ = true;
        inDrain_ = false;
        drainBad_ = false;
        drainReports_ = 0;
        refitIfStale();
    }
    if (hasNewest_) {
        // A later empty call is a later, so tighter, bound.
        hasPending_ = true;
        pendingReport_ = newest_ + 1;
        pendingTime_ = callStart;
    }
    return bad;
}

void HostClock::refitIfStale() {
    if (dirty_ && (!line_.valid || upper_.end == upper_.begin || upper_.time(upper_.end - 1) - lastFit_ >= kRefitSeconds))
        fit();
}

bool HostClock::fitSide(const Bounds &bounds, long long from, long long to, double side, Line &line) const {
    if (to - from < 2) return false;
    const uint64_t report0 = bounds.report(from);
    const double time0 = bounds.time(from);
    // The lower convex hull of the bounds (turned over for lower bounds),
    // which come in report order.
    int vertices = 0;
    double sumX = 0;
    for (long long s = from; s < to; ++s) {
        const double x = difference(bounds.report(s), report0), y = side * (bounds.time(s) - time0);
        sumX += x;
        while (vertices >= 2 && (hullX_[vertices - 1] - hullX_[vertices - 2]) * (y - hullY_[vertices - 2]) -
                                        (hullY_[vertices - 1] - hullY_[vertices - 2]) * (x - hullX_[vertices - 2]) <=
                                    0)
            --vertices;
        hullX_[vertices] = x;
        hullY_[vertices] = y;
        ++vertices;
    }
    if (vertices < 2) return false;
    // The line on one side of every bound with the least sum of distances to
    // them is the hull's edge over their mean.
    const double mean = sumX / static_cast<double>(to - from);
    int edge = 0;
    while (edge + 2 < vertices && hullX_[edge + 1] <= mean) ++edge;
    const double slope = side * (hullY_[edge + 1] - hullY_[edge]) / (hullX_[edge + 1] - hullX_[edge]);
    if (!(slope > 0) || !std::isfinite(slope)) return false;
    line.valid = true;
    line.slope = slope;
    line.reference = bounds.report(to - 1);
    line.referenceTime = time0 + side * hullY_[edge] + slope * (difference(line.reference, report0) - hullX_[edge]);
    return true;
}

double HostClock::support(const Bounds &bounds, const Line &line, double side) const {
    // The fitted line lies off the true one by about the smallest distances
    // of the bounds to it, which the spacing of the small ones tells.
    const long long count = bounds.end - bounds.begin;
    if (count < 2) return 0;
    for (long long s = bounds.begin; s < bounds.end; ++s)
        excess_[s - bounds.begin] = side * (bounds.time(s) - line.at(bounds.report(s)));
    // The two the line rests on are at no distance.
    const long long beyond = std::max<long long>(1, count / 32);
    const long long rank = std::min(count, beyond + 2);
    std::nth_element(excess_, excess_ + rank - 1, excess_ + count);
    return kSupportSpacings * std::max(0.0, excess_[rank - 1]) / static_cast<double>(beyond);
}

void HostClock::fit() {
    if (!dirty_) return;
    dirty_ = false;
    Line up;
    if (!fitSide(upper_, upper_.begin, upper_.end, 1, up)) {
        line_ = Line{};
        return;
    }
    const double newest = upper_.time(upper_.end - 1), oldest = upper_.time(upper_.begin);
    lastFit_ = newest;
    Line low;
    const bool bothSides = fitSide(lower_, lower_.begin, lower_.end, -1, low);
    const uint64_t reference = up.reference;
    const double upAt = up.referenceTime, lowAt = bothSides ? low.at(reference) : upAt;

    // Where each side's line over the newer half of its bounds parts from
    // the whole one at the newest report, the line bends (a slewed clock, a
    // drifting rate) or rests on too few bounds to hold.
    const auto bend = [&](const Bounds &bounds, const Line &whole, double side) {
        long long middle = bounds.begin;
        while (middle < bounds.end && bounds.time(middle) < (oldest + newest) / 2) ++middle;
        Line recent;
        if (bounds.end - middle < 8 || !fitSide(bounds, middle, bounds.end, side, recent)) return 0.0;
        return std::abs(recent.at(reference) - whole.at(reference));
    };
    const double bendUp = bend(upper_, up, 1), bendLow = bothSides ? bend(lower_, low, -1) : 0.0;
    const double supportUp = support(upper_, up, 1), supportLow = bothSides ? support(lower_, low, -1) : 0.0;
    // The sides run parallel when each rests on enough of its bounds; where
    // their slopes differ, the middle one is that far from either, over the
    // reports from the bounds' middle to the newest.
    const double middleReport = static_cast<double>(difference(reference, upper_.report(upper_.begin))) / 2;
    const double slopes = bothSides ? std::abs(up.slope - low.slope) / 2 * middleReport : 0.0;
    const double band = std::abs(lowAt - upAt);

    Line centre;
    centre.valid = true;
    centre.slope = bothSides ? (up.slope + low.slope) / 2 : up.slope;
    centre.reference = reference;
    centre.referenceTime = (upAt + lowAt) / 2;
    centre.band = band;
    // Each side's errors count half in the middle line; the arrivals spread
    // evenly over the band between the sides.
    const double bandShare = kBandShare * band;
    centre.uncertainty = std::sqrt((bendUp * bendUp + bendLow * bendLow + supportUp * supportUp +
                                    supportLow * supportLow) / 4 +
                                   slopes * slopes + bandShare * bandShare + 1e-12);
    centre.ready = upper_.end - upper_.begin >= kMinReads && newest - oldest >= kMinSpanSeconds &&
                   centre.uncertainty <= std::max(kReadyPeriods * centre.slope, kReadySeconds) &&
                   contradictions_ == 0;
    line_ = centre;
    if (centre.ready) lastReady_ = centre;
}

double HostClock::timeOf(uint64_t frameCounter, uint32_t sampleTag) {
    if ((sampleTag & kContradictedBit) != 0) return kNaN;
    const uint32_t generation = sampleTag >> 1;
    const Line *line = nullptr;
    if (generation == generation_) {
        refitIfStale();
        line = &line_;
    } else if (generation_ - generation <= kHistory) {
        line = &history_[generation % kHistory];
    }
    if (line == nullptr || !line->ready) return kNaN;
    // A report's frames are successive camera frames, the report sent once
    // the last is taken: each earlier frame is a frame period before.
    const uint64_t frames = framesPerReport_;
    const double framesBefore =
        static_cast<double>(frames - 1 - frameCounter % frames) / static_cast<double>(frames);
    return line->at(frameCounter / frames) - line->slope * framesBefore;
}

void HostClock::state(OCUVIA_CLOCK_STATE &out) {
    refitIfStale();
    out = OCUVIA_CLOCK_STATE{};
    out.ready = line_.ready ? 1 : 0;
    out.rate = line_.valid ? 1.0 / line_.slope : kNaN;
    out.counter = line_.valid ? line_.reference * framesPerReport_ : 0;
    out.offset = line_.valid ? line_.referenceTime : kNaN;
    out.uncertainty = line_.valid ? line_.uncertainty : kNaN;
    out.reads = upper_.end - upper_.begin;
    out.restarts = restarts_;
}

}  // namespace ocuvia
