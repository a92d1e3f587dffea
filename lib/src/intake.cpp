#include "intake.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "connection.h"
#include "ocuvia.h"
#include "protocol.h"

namespace ocuvia {

namespace {

// A millisecond: the polls of a full-speed bus. A report waits for the
// next intake at most that long beyond its arrival, and the HID buffer's
// 64 reports are never more than two intakes' worth.
constexpr auto kIntakePeriod = std::chrono::milliseconds(1);

// Everything the lock and the thread share: one per process.
struct Intake {
    std::mutex libraryLock;
    // One start or stop at a time.
    std::mutex control;
    std::thread thread;
    // Guards stopRequested; the thread waits on wake between intakes.
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool stopRequested = false;
    // False once the thread has ended, on a stop or a failed read.
    std::atomic<bool> running{false};
    bool exitHandlerRegistered = false;
};

Intake intake;

void intakeLoop() {
    struct Ended {
        ~Ended() { intake.running = false; }
    } ended;
    for (;;) {
        {
            std::unique_lock wakeLock(intake.wakeMutex);
            if (intake.wake.wait_for(wakeLock, kIntakePeriod, [] { return intake.stopRequested; })) return;
        }
        const std::lock_guard call(intake.libraryLock);
        // A failed read (an unplugged tracker) ends the thread as it ends
        // a caller's intake; the caller's own reads then fail the same way.
        if (!tracker.isOpen() || takeInWaitingReports() < 0) return;
    }
}

// The thread reads through the HID layer: it must be gone before the
// objects of a program that stands in for hidapi are destroyed at exit.
// Registered when a thread is first started, so it runs before the
// destructors of everything constructed earlier.
void stopAtExit() { stopIntakeThread(); }

bool callerIntakeAsked() {
    const char *mode = std::getenv("OCUVIA_INTAKE");
    if (mode == nullptr || *mode == '\0' || std::strcmp(mode, "thread") == 0) return false;
    if (std::strcmp(mode, "caller") == 0) return true;
    static std::once_flag warned;
    std::call_once(warned, [mode] {
        std::fprintf(stderr, "libOcuvia: ignoring OCUVIA_INTAKE=%s: expected thread or caller\n", mode);
    });
    return false;
}

void joinThread() {
    {
        const std::lock_guard wakeLock(intake.wakeMutex);
        intake.stopRequested = true;
    }
    intake.wake.notify_all();
    if (intake.thread.joinable()) intake.thread.join();
}

}  // namespace

LibraryCall::LibraryCall() : lock_(intake.libraryLock) {}

int32_t startIntakeThread() {
    const std::lock_guard control(intake.control);
    if (intake.thread.joinable() && intake.running.load()) return 1;
    // Gone after a failed read, or never started.
    joinThread();
    {
        const std::lock_guard call(intake.libraryLock);
        if (!tracker.isOpen()) return OCUVIA_ERR_NO_DEVICE;
    }
    if (callerIntakeAsked()) return 0;
    {
        const std::lock_guard wakeLock(intake.wakeMutex);
        intake.stopRequested = false;
    }
    intake.running = true;
    try {
        intake.thread = std::thread(intakeLoop);
    } catch (const std::system_error &) {
        intake.running = false;
        return 0;
    }
    if (!intake.exitHandlerRegistered) intake.exitHandlerRegistered = std::atexit(stopAtExit) == 0;
    return 1;
}

void stopIntakeThread() {
    const std::lock_guard control(intake.control);
    joinThread();
}

}  // namespace ocuvia
