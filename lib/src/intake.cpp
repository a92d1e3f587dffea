#include "intake.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "connection.h"
#include "ocuvia.h"
#include "protocol.h"

namespace ocuvia {

namespace {

// A millisecond: the polls of a full-speed bus. A report waits for the
// next intake at most that long beyond its arrival, and the HID buffer's
// 64 reports are never more than two intakes' worth.
constexpr auto kIntakePeriod = std::chrono::milliseconds(1);

// An unplugged tracker fails every read; one that fails a read now and then
// goes on sending. The thread ends only after this many intakes in a row
// failed.
constexpr int kFailedIntakesToEnd = 5;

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
    // False once the thread has ended, on a stop or on reads that fail.
    std::atomic<bool> running{false};
    bool exitHandlerRegistered = false;
};

Intake intake;

void intakeLoop() {
    struct Ended {
        ~Ended() { intake.running = false; }
    } ended;
    int failedInARow = 0;
    for (;;) {
        {
            std::unique_lock wakeLock(intake.wakeMutex);
            if (intake.wake.wait_for(wakeLock, kIntakePeriod, [] { return intake.stopRequested; })) return;
        }
        // A call in progress reads for itself. Never waiting for the lock
        // keeps a stop from waiting on a call that cannot end, as when exit
        // runs inside one (a signal handler).
        const std::unique_lock call(intake.libraryLock, std::try_to_lock);
        if (!call.owns_lock()) continue;
        if (!tracker.isOpen()) return;
        failedInARow = takeInWaitingReports() < 0 ? failedInARow + 1 : 0;
        if (failedInARow >= kFailedIntakesToEnd) return;
    }
}

void joinThread() {
    {
        const std::lock_guard wakeLock(intake.wakeMutex);
        intake.stopRequested = true;
    }
    intake.wake.notify_all();
    if (intake.thread.joinable()) intake.thread.join();
}

// The thread reads through the HID layer: it must be gone before the
// objects of a program that stands in for hidapi are destroyed at exit.
// Registered when a thread is first started, so it runs before the
// destructors of everything constructed earlier.
// Not under the control lock: exit may run inside a call (a signal handler),
// with the library lock held, while another thread that holds the control
// lock waits for the library lock to start a thread.
void stopAtExit() {
    // exit may run on the thread itself, which cannot wait for its own end.
    if (intake.thread.get_id() == std::this_thread::get_id()) return;
    joinThread();
}

// A child of fork has only the forking thread: no intake thread, and the
// locks and condition that the parent's thread held or waited on are made
// afresh. Nothing is locked before the fork: a GStreamer thread that forks
// (a plugin scanner) may do so while its caller holds the library lock.
void afterForkInChild() {
    new (&intake.thread) std::thread();
    new (&intake.wake) std::condition_variable();
    new (&intake.libraryLock) std::mutex();
    new (&intake.control) std::mutex();
    new (&intake.wakeMutex) std::mutex();
    intake.running = false;
    intake.stopRequested = false;
}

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


}  // namespace

LibraryCall::LibraryCall() : lock_(intake.libraryLock) {}

int32_t startIntakeThread() {
    const std::lock_guard control(intake.control);
    if (intake.thread.joinable() && intake.running.load()) return 1;
    // Gone after reads that failed, or never started.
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
    if (!intake.exitHandlerRegistered) {
        intake.exitHandlerRegistered = std::atexit(stopAtExit) == 0;
        pthread_atfork(nullptr, nullptr, afterForkInChild);
    }
    return 1;
}

void stopIntakeThread() {
    const std::lock_guard control(intake.control);
    joinThread();
}

}  // namespace ocuvia
