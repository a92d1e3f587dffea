#include "protocol.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "clock.h"
#include "connection.h"
#include "host_clock.h"
#include "samples.h"

namespace ocuvia {

int writeMessage(const Message &message) {
    uint8_t frame[1 + kReportSize] = {};  // report number 0, then the message
    std::memcpy(frame + 1, message.bytes, kReportSize);
    return hid_write(tracker.handle, frame, sizeof frame);
}

namespace {

// Samples queued since a read last found nothing: what a contradiction of
// the host clock's line takes the times from.
int32_t samplesSinceEmptyRead = 0;

// Every read of the tracker goes through here, so that the host clock
// model sees each one: when a report came back, and when nothing did.
int readReport(uint8_t (&report)[kReportSize]) {
    const double start = hostNow();
    const int n = hid_read(tracker.handle, report, kReportSize);
    if (n == 0) {
        if (hostClock.nothingWaiting(start)) resultQueue.markNewestTags(samplesSinceEmptyRead, HostClock::kContradictedBit);
        samplesSinceEmptyRead = 0;
    } else if (n == static_cast<int>(kReportSize)) {
        const double end = hostNow();
        uint64_t counter = 0;
        const int samples = ingestReport(report, tracker.model, &counter);
        if (samples > 0) {
            hostClock.reportRead(counter, end);
            samplesSinceEmptyRead += samples;
            // Claimed before the model saw the report, which may have
            // started it afresh.
            resultQueue.setNewestTags(samples, hostClock.tag());
        }
    }
    return n;
}

}  // namespace

int takeInWaitingReports() {
    uint8_t report[kReportSize];
    for (;;) {
        // A short read never comes from the tracker; decoding it would read
        // stale bytes of an earlier report. Tracking reports are taken in
        // as they are read.
        const int n = readReport(report);
        if (n <= 0) return n;
    }
}

bool awaitReply(uint8_t (&reply)[kReportSize], uint16_t id, int32_t key) {
    int emptyReads = 0;
    for (;;) {
        const int n = readReport(reply);
        if (n == static_cast<int>(kReportSize)) {
            if (readU16(reply) == id && (key == kNoKey || readU16(reply + 2) == key)) return true;
        } else if (n == 0) {
            if (++emptyReads >= kReplyEmptyReadLimit) return false;
            protocolClock.sleepMicros(kReplyPollPauseMs * 1000);
        } else if (n < 0) {
            // A failing read will not start delivering the reply: give up
            // now rather than spin.
            return false;
        }
    }
}

void pauseWhileReading(int milliseconds) {
    const int64_t deadline = protocolClock.nowMicros() + int64_t{milliseconds} * 1000;
    for (;;) {
        takeInWaitingReports();
        const int64_t now = protocolClock.nowMicros();
        if (now >= deadline) return;
        protocolClock.sleepMicros(std::min<int64_t>(deadline - now, kReplyPollPauseMs * 1000));
    }
}

void runWhileReading(const std::function<void()> &work) {
    if (!tracker.isOpen()) {
        work();
        return;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread worker;
    try {
        worker = std::thread([&] {
            work();
            const std::lock_guard lock(mutex);
            done = true;
            finished.notify_one();
        });
    } catch (const std::system_error &) {
        // No thread to be had: the work still gets done, only without
        // the intake beside it.
        work();
        return;
    }
    std::unique_lock lock(mutex);
    while (!done) {
        lock.unlock();
        takeInWaitingReports();
        lock.lock();
        finished.wait_for(lock, std::chrono::milliseconds(kReplyPollPauseMs), [&] { return done; });
    }
    lock.unlock();
    worker.join();
}

void queryFirmwareInfo() {
    Message request(kMsgFirmwareInfo);
    writeMessage(request);
    uint8_t reply[kReportSize];
    if (!awaitReply(reply, kMsgFirmwareInfo, kNoKey)) {
        tracker.firmwareVersion = 0;
        std::strcpy(tracker.buildDateTime, "Not supported.");
        return;
    }
    tracker.firmwareVersion = readU16(reply + 2);
    // The text is NUL-terminated within the reply when the firmware keeps
    // to its 31 characters; anything longer or unterminated is cut.
    const auto *text = reinterpret_cast<const char *>(reply + 4);
    const size_t length = strnlen(text, std::min(kBuildTextCapacity - 1, kReportSize - 4));
    std::memcpy(tracker.buildDateTime, text, length);
    tracker.buildDateTime[length] = '\0';
}

}  // namespace ocuvia
