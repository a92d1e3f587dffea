// ocuvia-cli listen: the viewer's live stream, printed as `stream` prints the
// tracker's samples (ocuvia_cli.c's own printing), with the stream's events
// as comment lines. C++ for the viewer's own code that reads the stream.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gaze_stream.h"
#include "ocuvia_cli_internal.h"

namespace {

// How soon a signal, a limit or a stall is noticed while nothing comes.
constexpr int kReceiveTimeoutMs = 100;
// Nothing from the viewer for this long after the start: say once what
// listen waits for.
constexpr double kWaitingNoticeSeconds = 2;

// An event's topic goes on its comment line as one word, its kind not
// empty.
bool isEventTopic(std::string_view topic) {
    if (!topic.starts_with(gaze_stream::kEventTopicPrefix) || topic.size() == gaze_stream::kEventTopicPrefix.size())
        return false;
    for (const char c : topic) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return false;
    }
    return true;
}

class Listener {
public:
    explicit Listener(const ListenOptions &options) : options_(options) {}

    int run() {
        const bool named = options_.endpoint != nullptr;
        gaze_stream::Endpoint endpoint;
        if (named)
            endpoint.address = options_.endpoint;
        else
            endpoint = gaze_stream::locateEndpoint(std::getenv("OCUVIA_STREAM"), std::getenv("XDG_RUNTIME_DIR"));
        if (endpoint.off) {
            complain("the viewer's stream is off (OCUVIA_STREAM=off); --endpoint names one to listen to");
            return EXIT_DEVICE;
        }
        stop_on_signals();
        start_ = now_seconds();
        std::unique_ptr<gaze_stream::Subscriber> subscriber;
        bool done = false;
        while (!done && !stop_requested()) {
            const double now = now_seconds();
            if (options_.maxSeconds > 0 && now - start_ >= options_.maxSeconds) break;
            if (!heardAnything_ && !toldWaiting_ && now - start_ >= kWaitingNoticeSeconds) {
                complain("waiting for the viewer at %s", endpoint.address.c_str());
                toldWaiting_ = true;
            }
            if (!subscriber) {
                // The default place's directory is the viewer's to make, and
                // a socket in one that others may write to could be anyone's.
                if (!endpoint.directory.empty()) {
                    const gaze_stream::DirectoryCheck check = gaze_stream::checkPrivateDirectory(endpoint.directory);
                    if (check.missing) {
                        const timespec pause{0, kReceiveTimeoutMs * 1000L * 1000L};
                        nanosleep(&pause, nullptr);
                        continue;
                    }
                    if (!check.problem.empty()) {
                        complain("will not listen at %s: %s", endpoint.address.c_str(), check.problem.c_str());
                        return EXIT_DEVICE;
                    }
                }
                std::string error;
                subscriber = gaze_stream::Subscriber::connect(endpoint.address, true, options_.events, error);
                if (!subscriber) {
                    complain("%s", error.c_str());
                    return named ? EXIT_USAGE : EXIT_DEVICE;
                }
            }
            const std::optional<gaze_stream::Message> message = subscriber->receive(kReceiveTimeoutMs);
            if (message) done = take(*message);
            noticeStall(now_seconds());
        }
        // A stream that ends in a pause ends that pause.
        if (received_ > 0 && !done) sample_arrived(&pauses_, now_seconds());
        print_summary(received_, gaps_.lost, pauses_.stalls, pauses_.longest);
        return EXIT_SUCCESS;
    }

private:
    // True when the sample limit is reached.
    bool take(const gaze_stream::Message &message) {
        if (message.topic == gaze_stream::kSampleTopic) return takeSample(message.payload);
        if (options_.events && isEventTopic(message.topic)) {
            const std::string json = gaze_stream::toJson(message.payload.data(), message.payload.size());
            if (json.starts_with('{')) {
                heardAnything_ = true;
                std::printf("# %s %s\n", message.topic.c_str(), json.c_str());
                return false;
            }
        }
        ignore();
        return false;
    }

    bool takeSample(const std::vector<char> &payload) {
        T_RESULTS_STRUCT sample{};
        double hostTime = 0;
        // The tracker sends raw (200) and calibrated (201) samples only:
        // anything else is not a sample of the viewer's.
        if (!gaze_stream::decodeSample(payload.data(), payload.size(), sample, hostTime) ||
            (sample.reportId != REPORT_ID_RAW && sample.reportId != REPORT_ID_CALIBRATED)) {
            ignore();
            return false;
        }
        heardAnything_ = true;
        const double now = now_seconds();
        if (received_ == 0)
            pauses_.lastSample = now;  // waiting for the viewer is no pause
        else
            sample_arrived(&pauses_, now);
        // The viewer switches between raw and calibrated samples as its
        // operator does: each kind under its own names.
        const bool calibrated = sample.reportId == REPORT_ID_CALIBRATED;
        if (received_ == 0 || calibrated != calibrated_) {
            print_column_names(calibrated, options_.times);
            calibrated_ = calibrated;
        }
        count_frame(&gaps_, sample.frameCount);
        ++received_;
        if (options_.times) print_host_time(hostTime);
        print_sample(&sample);
        return options_.maxSamples > 0 && received_ >= options_.maxSamples;
    }

    void noticeStall(double now) {
        if (received_ == 0 || pauses_.stalled || now - pauses_.lastSample <= static_cast<double>(STALL_SECONDS)) return;
        pauses_.stalled = true;
        ++pauses_.stalls;
        complain("no sample from the viewer for more than %d s after %lld sample%s", STALL_SECONDS, received_,
                 received_ == 1 ? "" : "s");
    }

    void ignore() {
        if (toldIgnored_) return;
        complain("ignoring a message that is not the viewer's (and any more of them)");
        toldIgnored_ = true;
    }

    const ListenOptions &options_;
    double start_ = 0;
    long long received_ = 0;
    bool calibrated_ = false;
    bool heardAnything_ = false;
    bool toldWaiting_ = false;
    bool toldIgnored_ = false;
    FrameGaps gaps_{false, 0, 0};
    Pauses pauses_{0, 0, 0, 0, false};
};

}  // namespace

extern "C" int run_listen(const ListenOptions *options) {
    // Nothing thrown gets past the C caller.
    try {
        return Listener(*options).run();
    } catch (const std::exception &e) {
        complain("listen failed: %s", e.what());
    } catch (...) {
        complain("listen failed");
    }
    return EXIT_DEVICE;
}
