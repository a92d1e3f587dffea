// The intake thread against the caller's own intake, on the virtual tracker
// streaming in real time (linked ahead of libOcuvia):
//   - frames lost by a caller that pauses 50, 100, 200 and 400 ms between
//     drains, at 2000 reports a second, thread on and off;
//   - the process's processor time at 250 and 2000 reports a second with a
//     caller draining every 20 ms (as the viewer's tick does), thread on and
//     off, as a share of one core; the difference is the thread's cost,
//     beside that of a thread that only wakes every millisecond;
//   - host times with the thread on and off: errors against when each report
//     was made, behind 1 ms bus polls at 250 reports a second.
// Run by hand: build/bench/intake_bench [SECONDS per row, default 10]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "made_times.h"
#include "ocuvia.h"
#include "ocuvia_sim.h"
#include "quiet_stdout.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

ocuvia_sim::VirtualTracker &openTracker(const ocuvia_sim::TrackerOptions &options, bool thread) {
    dvoOcuviaHidClose();
    ocuvia_sim::resetScripted();
    ocuvia_sim::VirtualTracker &tracker = ocuvia_sim::addTracker(options);
    withQuietStdout([] { return dvoOcuviaHidInit(); });
    dvoOcuviaSetIntakeThread(thread ? 1 : 0);
    return tracker;
}

struct Lost {
    uint64_t samples = 0, lost = 0;
};

Lost drainFor(std::chrono::duration<double> duration, std::chrono::milliseconds pause) {
    Lost result;
    uint64_t last = 0;
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
    while (Clock::now() < end) {
        T_RESULTS_STRUCT sample{};
        while (dvoOcuviaGetResult(&sample) >= 0) {
            if (result.samples > 0 && sample.frameCount > last + 1) result.lost += sample.frameCount - last - 1;
            last = sample.frameCount;
            ++result.samples;
        }
        std::this_thread::sleep_for(pause);
    }
    return result;
}

void framesLost(double seconds) {
    std::printf("Frames lost at 2000 reports a second, %.0f s a row\n", seconds);
    std::printf("  %-12s %16s %16s\n", "pause (ms)", "thread on", "thread off");
    for (const auto pause : {50ms, 100ms, 200ms, 400ms}) {
        std::printf("  %-12lld", static_cast<long long>(pause.count()));
        for (const bool thread : {true, false}) {
            ocuvia_sim::VirtualTracker &tracker = openTracker({}, thread);
            tracker.startStream(2000);
            const Lost lost = drainFor(std::chrono::duration<double>(seconds), pause);
            std::printf(" %7llu of %6llu", static_cast<unsigned long long>(lost.lost),
                        static_cast<unsigned long long>(lost.samples + lost.lost));
        }
        std::printf("\n");
    }
}

void cpuCost(double seconds) {
    std::printf("Processor time, caller draining every 20 ms, %.0f s a row (share of one core)\n", seconds);
    std::printf("  %-12s %10s %10s %10s\n", "reports/s", "thread on", "thread off", "thread");
    for (const double rate : {250.0, 2000.0}) {
        double share[2] = {};
        for (const bool thread : {true, false}) {
            ocuvia_sim::VirtualTracker &tracker = openTracker({}, thread);
            tracker.startStream(rate);
            const double cpuBefore = processCpuSeconds();
            const Clock::time_point before = Clock::now();
            drainFor(std::chrono::duration<double>(seconds), 20ms);
            const double wall = std::chrono::duration<double>(Clock::now() - before).count();
            share[thread ? 0 : 1] = (processCpuSeconds() - cpuBefore) / wall;
        }
        std::printf("  %-12.0f %9.2f%% %9.2f%% %9.2f%%\n", rate, 100 * share[0], 100 * share[1],
                    100 * (share[0] - share[1]));
    }
    // What waking every millisecond costs on this machine before any work:
    // a virtual machine's timer wake-ups are dear.
    const double cpuBefore = processCpuSeconds();
    const Clock::time_point before = Clock::now();
    std::thread sleeper([seconds] {
        const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(seconds));
        while (Clock::now() < end) std::this_thread::sleep_for(1ms);
    });
    sleeper.join();
    const double wall = std::chrono::duration<double>(Clock::now() - before).count();
    std::printf("  a thread that only sleeps 1 ms at a time: %.2f%%\n", 100 * (processCpuSeconds() - cpuBefore) / wall);
}

void hostTimes(double seconds) {
    std::printf("Host time errors after 5 s, 1 ms polls, 250 reports a second, caller every 5 to 40 ms, %.0f s a row\n",
                seconds + 5);
    std::printf("  %-12s %10s %10s %10s %8s\n", "intake", "median", "p99", "largest", "timed");
    for (const bool thread : {true, false}) {
        MadeTimes made;
        // The thread reads on after the row: it stops before `made` goes.
        struct Stopper {
            ~Stopper() { dvoOcuviaSetIntakeThread(0); }
        } stopper;
        ocuvia_sim::TrackerOptions options;
        options.clockPpm = 200;
        options.usbPollPeriod = 1ms;
        options.reportMade = [&made](uint64_t report, Clock::time_point when) { made.record(report, when); };
        ocuvia_sim::VirtualTracker &tracker = openTracker(options, thread);
        tracker.startStream(250);
        std::srand(7);
        std::vector<double> errors;
        size_t untimed = 0;
        const Clock::time_point start = Clock::now();
        while (Clock::now() - start < std::chrono::duration<double>(seconds + 5)) {
            const bool counting = Clock::now() - start > 5s;
            T_RESULTS_STRUCT sample{};
            double time = 0;
            while (dvoOcuviaGetResultWithTime(&sample, &time) >= 0) {
                double when = 0;
                if (!counting) continue;
                if (std::isnan(time)) {
                    ++untimed;
                } else if (made.find(sample.frameCount, when)) {
                    errors.push_back(time - when);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + std::rand() % 36));
        }
        if (errors.empty()) {
            std::printf("  %-12s no times\n", thread ? "thread" : "caller");
            continue;
        }
        // About the median: one constant delay no read can see.
        std::vector<double> sorted = errors;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        for (double &e : sorted) e = std::abs(e - median);
        std::sort(sorted.begin(), sorted.end());
        std::printf("  %-12s %8.1fus %8.1fus %8.1fus %7.1f%%\n", thread ? "thread" : "caller",
                    1e6 * sorted[sorted.size() / 2], 1e6 * sorted[sorted.size() * 99 / 100], 1e6 * sorted.back(),
                    100.0 * static_cast<double>(errors.size()) / static_cast<double>(errors.size() + untimed));
    }
}

}  // namespace

int main(int argc, char **argv) {
    unsetenv("OCUVIA_INTAKE");
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    framesLost(seconds);
    cpuCost(seconds);
    hostTimes(seconds);
    dvoOcuviaHidClose();
    return 0;
}
