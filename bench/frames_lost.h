// What the frames-lost benchmarks share: gaps in the frame counter among the
// samples a running main window takes, when each tick of its timer starts
// and ends, their --duration flag and their GStreamer set-up.
#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

namespace frames_lost {

using Clock = std::chrono::steady_clock;

inline double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Frame counter gaps over a run of samples.
struct FrameGaps {
    uint64_t samples = 0;
    uint64_t lost = 0;
    uint64_t gaps = 0;
    uint64_t largestGap = 0;
    uint64_t outOfOrder = 0;

    // previous: the frame of the sample before, if any.
    void add(std::optional<uint64_t> previous, uint64_t frame)
    {
        ++samples;
        if (!previous)
            return;
        if (frame <= *previous) {
            ++outOfOrder;
        } else if (frame - *previous > 1) {
            const uint64_t missing = frame - *previous - 1;
            lost += missing;
            ++gaps;
            largestGap = std::max(largestGap, missing);
        }
    }
};

// Sees each tick of the window's timer start (the timer event, before the
// window's handler) and end (a slot connected after the window's own).
class TickWatch : public QObject {
public:
    explicit TickWatch(QTimer *timer)
    {
        timer->installEventFilter(this);
        connect(timer, &QTimer::timeout, this, [this] {
            if (onTickEnd)
                onTickEnd();
        });
    }

    std::function<void()> onTickEnd;
    Clock::time_point start;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            start = Clock::now();
        return QObject::eventFilter(watched, event);
    }
};

// The build's virtual camera registry and Mesa's runtime folder, unless the
// caller chose others: the preview needs them on the xcb platform.
inline void useTheBuildsGStreamerSetup()
{
    setenv("GST_REGISTRY", OCUVIA_GST_REGISTRY, 0);
    setenv("XDG_RUNTIME_DIR", OCUVIA_XDG_RUNTIME_DIR, 0);
}

// --duration=SECONDS, taken out of the arguments before the benchmark
// library sees them.
inline void takeDuration(int &argc, char **argv, double &seconds)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        constexpr const char *kFlag = "--duration=";
        if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) == 0)
            seconds = std::atof(argv[i] + std::strlen(kFlag));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
}

}  // namespace frames_lost
