// When each report reached this computer, estimated from the library's own
// reads of the tracker.
//
// The tracker numbers its reports and sends them at a steady rate of its own
// clock, so the moments report n is sent lie on a line of the host's clock,
// sent(n) = a + b n. It reaches the host's HID buffer after a delay (the
// bus's poll, the host's lateness), and each read bounds that arrival from
// both sides: a report the read returned had arrived by the end of the call
// that returned it, and the next one had not when a call found nothing. The
// model keeps both kinds of bound over the last seconds. The line below all
// upper bounds that runs closest to them (the lower convex hull's edge over
// their mean) follows the earliest arrivals; the line above all lower
// bounds that runs closest to them follows the latest. The model's line
// runs midway between them: the middle of the band in which reports arrive,
// which on a polled bus is the arrivals' average. Its uncertainty tells how
// closely the bounds crowd each line, how far the lines over the newer half
// of the bounds part from the whole ones, how far the two lines' slopes
// differ, and a share of the band's width.
//
// The bounds are also evidence: a report that arrived far later than the
// line allows (a stream that paused), a report that arrived before it (the
// host's clock stood still during a suspend while the tracker's counter ran
// on), or a read far above it contradicts the line. The read that shows one
// gets no times; a few in a short time end the line, and the model starts
// again from the first of them.
//
// Fixed-size storage, no allocation; one model for the open tracker, fed and
// asked on the thread that calls the library.
#pragma once

#include <cstdint>

#include "ocuvia.h"

namespace ocuvia {

// CLOCK_MONOTONIC in seconds: the clock every host time of the library is on.
double hostNow();

class HostClock {
public:
    // Upper bounds kept; at 2000 reads a second about two seconds of them.
    static constexpr int kCapacity = 4096;
    // Lines of earlier starts kept for samples still queued from them.
    static constexpr int kHistory = 4;

    // Forgets everything, for a tracker just opened. framesPerReport: 2 on
    // the Vista (frames 2n and 2n + 1 are report n), otherwise 1.
    void reset(unsigned framesPerReport);

    // A read returned the tracking report numbered `report` (its frame
    // counter divided by the frames a report) in a call that ended at
    // callEnd.
    void reportRead(uint64_t report, double callEnd);
    // A read that began at callStart found nothing waiting. Returns true
    // when the reads since the last such call contradicted the line: their
    // samples must get no times (kContradictedBit).
    bool nothingWaiting(double callStart);

    // What a sample taken in now carries into the queue, for timeOf, and
    // the bit that marks one whose read contradicted the line.
    uint32_t tag() const { return generation_ << 1; }
    static constexpr uint32_t kContradictedBit = 1;
    // Host time of the sample with this frame counter and tag; NaN while
    // the model gives no times, for a sample of a read that contradicted
    // the line, and for one of an earlier start whose line gave none.
    double timeOf(uint64_t frameCounter, uint32_t sampleTag);

    void state(OCUVIA_CLOCK_STATE &out);

private:
    struct Line {
        bool valid = false;
        bool ready = false;
        double slope = 0;          // seconds a report
        uint64_t reference = 0;    // report the time is given for
        double referenceTime = 0;  // host time of that report
        double uncertainty = 0;    // seconds
        double band = 0;           // width of the band arrivals fall in, seconds
        double at(uint64_t report) const;
    };

    // Bounds of one kind, oldest first, in a ring numbered by sequence:
    // begin is the oldest kept, end one past the newest.
    struct Bounds {
        uint64_t reports[kCapacity] = {};
        double times[kCapacity] = {};
        long long begin = 0;
        long long end = 0;
        uint64_t report(long long sequence) const { return reports[sequence % kCapacity]; }
        double time(long long sequence) const { return times[sequence % kCapacity]; }
        void add(uint64_t report, double time);
        // Keeps only the bounds at or after this host time.
        void keepSince(double time);
        void clear() { begin = end; }
    };

    // The line closest to the bounds in [from, to) from one side: below
    // them for upper bounds (side 1), above them for lower ones (side -1).
    bool fitSide(const Bounds &bounds, long long from, long long to, double side, Line &line) const;
    // How far the line the bounds allow may lie from the one fitted: the
    // spacing of the bounds nearest it.
    double support(const Bounds &bounds, const Line &line, double side) const;
    void restart(bool keepSinceSuspicion);
    // A read contradicted the line; bounds from `since` on are kept if the
    // line ends.
    void contradiction(double since);
    void fit();
    // Fits again when bounds have come since the line was fitted and it is
    // older than they are by kRefitSeconds.
    void refitIfStale();
    // What reads are checked against: the line as it stood before the first
    // contradiction not yet put down to chance, or else the newest line that
    // gave times (one bent by a slewed clock gives none, but the reads go on
    // showing how far they stray from it).
    const Line &checkedAgainst() const {
        return contradictions_ > 0 ? beforeSuspect_ : line_.ready ? line_ : lastReady_;
    }

    unsigned framesPerReport_ = 1;
    Bounds upper_, lower_;
    bool hasNewest_ = false;
    uint64_t newest_ = 0;
    // The read in progress: reports until a call finds nothing.
    bool inDrain_ = false;
    bool drainBad_ = false;
    uint64_t drainNewest_ = 0;
    double drainStart_ = 0;
    double drainEnd_ = 0;
    int drainReports_ = 0;
    // Report pendingReport_ had not arrived at pendingTime_.
    bool hasPending_ = false;
    uint64_t pendingReport_ = 0;
    double pendingTime_ = 0;
    // Reads that contradicted the line since the first one not yet put
    // down to chance, and reads since without one.
    int contradictions_ = 0;
    int cleanReads_ = 0;
    double suspectSince_ = 0;  // when the read that showed the first began
    bool dirty_ = false;
    double lastFit_ = 0;
    Line line_;
    Line lastReady_;
    Line beforeSuspect_;
    uint32_t generation_ = 0;
    long long restarts_ = 0;
    Line history_[kHistory];
    // Scratch for the fits.
    mutable double hullX_[kCapacity] = {};
    mutable double hullY_[kCapacity] = {};
    mutable double excess_[kCapacity] = {};
};

// The one model, for the tracker the library has open.
extern HostClock hostClock;

}  // namespace ocuvia
