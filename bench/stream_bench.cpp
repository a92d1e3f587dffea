// The viewer's live stream with one listener: a real main window in this
// process, its own 20 ms timer running over the live virtual tracker, and a
// subscriber on a thread of its own reading as messages come. Reports the
// frames the window lost and the frames the listener lost (counter gaps),
// the latency from the tick handing a sample on to the listener's read
// returning it, and from the tracker making it (the sample's host time) to
// that read: median, 99th percentile and largest. The first second (the
// attach's 500 ms pause) is left out. The tick's own extra cost is in
// viewer_tick_bench (BM_TickStreaming against BM_Tick).
//
//   OCUVIA_SIM_RATE=2000 build/sim/ocuvia-sim -- build/bench/stream_bench [SECONDS]
#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "Form1.h"
#include "frames_lost.h"
#include "gaze_stream.h"
#include "quiet_stdout.h"

namespace {

struct Percentiles {
    double median = 0, p99 = 0, largest = 0;
};

Percentiles percentiles(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 99 / 100], values.back()};
}

}  // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("OCUVIA_STREAM", "tcp://127.0.0.1:*");
    QApplication application(argc, argv);
    auto window = withQuietStdout([] { return std::make_unique<Form1>(); });
    if (window->liveStream() == nullptr) {
        std::fprintf(stderr, "stream_bench: the window has no stream\n");
        return 1;
    }
    window->show();

    // Index: frame counter. Filled by one thread each, read after both end.
    constexpr size_t kFrames = 1 << 22;
    std::vector<double> handedOn(kFrames, NAN);
    std::vector<double> heardAt(kFrames, NAN);
    std::vector<double> made(kFrames, NAN);
    frames_lost::FrameGaps windowGaps;
    std::optional<uint64_t> lastTaken;
    double countFrom = 0;
    window->setSampleObserver([&](const T_RESULTS_STRUCT &sample) {
        const double now = gaze_stream::hostNow();
        if (sample.frameCount < kFrames)
            handedOn[sample.frameCount] = now;
        if (countFrom > 0 && now >= countFrom)
            windowGaps.add(lastTaken, sample.frameCount);
        lastTaken = sample.frameCount;
    });

    std::string error;
    auto subscriber = gaze_stream::Subscriber::connect(window->liveStream()->endpoint(), true, false, error);
    std::atomic<bool> listening{true};
    frames_lost::FrameGaps heardGaps;
    std::atomic<double> heardFrom{0};
    std::thread listener([&] {
        std::optional<uint64_t> last;
        while (listening) {
            auto message = subscriber->receive(50);
            if (!message)
                continue;
            const double now = gaze_stream::hostNow();
            T_RESULTS_STRUCT sample{};
            double hostTime = 0;
            if (!gaze_stream::decodeSample(message->payload.data(), message->payload.size(), sample, hostTime))
                continue;
            if (sample.frameCount < kFrames) {
                heardAt[sample.frameCount] = now;
                made[sample.frameCount] = hostTime;
            }
            if (heardFrom > 0 && now >= heardFrom)
                heardGaps.add(last, sample.frameCount);
            last = sample.frameCount;
        }
    });

    const double start = gaze_stream::hostNow();
    countFrom = start + 1;
    heardFrom = start + 1.1;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &application, [&] { application.quit(); });
    QApplication::exec();
    const unsigned long long dropped = window->liveStream()->dropped();
    window.reset();
    listening = false;
    listener.join();

    std::vector<double> tickToRead;
    std::vector<double> madeToRead;
    for (size_t frame = 0; frame < kFrames; ++frame) {
        if (std::isnan(heardAt[frame]) || heardAt[frame] < start + 1.1)
            continue;
        if (!std::isnan(handedOn[frame]))
            tickToRead.push_back((heardAt[frame] - handedOn[frame]) * 1e3);
        if (std::isfinite(made[frame]))
            madeToRead.push_back((heardAt[frame] - made[frame]) * 1e3);
    }
    const Percentiles tick = percentiles(tickToRead);
    const Percentiles tracker = percentiles(madeToRead);
    std::printf("%.0f s with one listener: the window took %llu samples and lost %llu frames (%llu gaps); "
                "the listener heard %llu and lost %llu frames (%llu gaps); the queue dropped %llu\n",
                seconds - 1, static_cast<unsigned long long>(windowGaps.samples),
                static_cast<unsigned long long>(windowGaps.lost), static_cast<unsigned long long>(windowGaps.gaps),
                static_cast<unsigned long long>(heardGaps.samples), static_cast<unsigned long long>(heardGaps.lost),
                static_cast<unsigned long long>(heardGaps.gaps), dropped);
    std::printf("tick hands a sample on -> listener's read returns it: median %.3f ms, p99 %.3f ms, largest %.3f ms "
                "(%zu samples)\n",
                tick.median, tick.p99, tick.largest, tickToRead.size());
    std::printf("tracker makes it (host time) -> listener's read returns it: median %.3f ms, p99 %.3f ms, "
                "largest %.3f ms (%zu samples with a host time)\n",
                tracker.median, tracker.p99, tracker.largest, madeToRead.size());
    return 0;
}
