// The library lock and the optional intake thread.
//
// Without the thread the library reads the tracker only inside its own
// calls, and reports wait in the operating system's HID buffer (64 reports,
// 32 ms at 2000 a second) until the caller calls again. The intake thread
// takes them into the sample queue about once a millisecond instead, so a
// caller that pauses loses nothing until the queue itself is full.
//
// Every exported function that touches the tracker or the library's state
// holds the library lock for its whole duration, and the thread holds it
// for each of its intakes: a call, with its reply waits and pauses, runs
// exactly as it does without the thread, which never reads while a call is
// in progress.
#pragma once

#include <cstdint>
#include <mutex>

namespace ocuvia {

// Held for the life of one exported call.
class LibraryCall {
public:
    LibraryCall();
    LibraryCall(const LibraryCall &) = delete;
    LibraryCall &operator=(const LibraryCall &) = delete;

private:
    std::lock_guard<std::mutex> lock_;
};

// Starts the thread, unless it runs already: 1 when it runs then, 0 when
// the environment asks for the caller's intake (OCUVIA_INTAKE=caller) or no
// thread could be had, OCUVIA_ERR_NO_DEVICE when no tracker is open.
// Called without the library lock.
int32_t startIntakeThread();

// Stops the thread, if it runs, and waits for it to end. Called without the
// library lock, which the thread may be waiting for.
void stopIntakeThread();

}  // namespace ocuvia
