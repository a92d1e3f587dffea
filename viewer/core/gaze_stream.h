// The viewer's live stream of samples and events for other programs on the
// same machine: a ZeroMQ PUB socket whose messages are two frames, a topic
// ("sample", or "event." and the event's kind) and a MessagePack map.
//
// A sample's map is keyed by the field names of T_RESULTS_STRUCT as
// ocuvia.h spells them (the reserved bytes left out), each value of the
// field's own type (unsigned integers, 32-bit floats), plus "hostTime": the
// sample's host time in seconds on CLOCK_MONOTONIC, NaN while unknown.
// An event's map holds "event" (its kind), "hostTime" (when it happened, on
// the same clock) and "frameCount" (the frame counter of the last sample
// taken before it, nil before the first), then the event's own fields.
//
// Plain code: the window calls it, the command-line client and the tests
// read with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ocuvia.h"

namespace gaze_stream {

inline constexpr std::string_view kSampleTopic = "sample";
inline constexpr std::string_view kEventTopicPrefix = "event.";
// Messages queued for each subscriber before the socket drops that
// subscriber's newest ones: ten seconds at 2000 samples a second, so a
// reader that pauses for seconds loses nothing and one that never reads
// costs a bounded amount of memory and nothing else.
inline constexpr int kHighWaterMark = 20000;

// Where the stream goes.
struct Endpoint {
    // No stream: OCUVIA_STREAM=off, or the default place cannot be made
    // private (then `problem` says why).
    bool off = false;
    std::string address;
    std::string problem;
    // The default place's directory, which must be private before the
    // socket in it is trusted; empty when OCUVIA_STREAM names the endpoint.
    std::string directory;
};

// OCUVIA_STREAM names the endpoint ("off" for none). Without it, a socket in
// the user's runtime directory, ipc://$XDG_RUNTIME_DIR/ocuvia/stream, or
// without a usable runtime directory ipc:///tmp/ocuvia-UID/stream; the
// directory holding the socket is made (0700) when missing and must belong
// to the user and let nobody else in, or the stream is off. Arguments are
// the variables' values (null when unset).
Endpoint chooseEndpoint(const char *streamVariable, const char *runtimeDirectory);

// The same place by the same rules, making and changing nothing: for a
// subscriber, which must not create the publisher's directory (it checks it
// with checkPrivateDirectory instead).
Endpoint locateEndpoint(const char *streamVariable, const char *runtimeDirectory);

// Makes `path` a directory only the user can enter: made 0700 when missing,
// its mode narrowed when the user owns it. An empty string when it is
// private, else what is wrong.
std::string ensurePrivateDirectory(const std::string &path);

// Whether `path` is a directory only the user can enter, looking only.
// Missing is told apart: a subscriber waits for the publisher to make it.
struct DirectoryCheck {
    bool missing = false;
    std::string problem;  // empty when private (and not missing)
};
DirectoryCheck checkPrivateDirectory(const std::string &path);

// A value of an event's field.
struct Points {
    std::vector<std::pair<double, double>> xy;
};
using Value = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, std::vector<double>, Points>;
using Fields = std::vector<std::pair<std::string, Value>>;

// MessagePack maps. `out` is cleared first and keeps its storage, so a
// buffer used again allocates nothing once it has grown.
void encodeSample(const T_RESULTS_STRUCT &sample, double hostTime, std::vector<char> &out);
void encodeEvent(std::string_view kind, double hostTime, std::optional<uint64_t> frameCount, const Fields &fields,
                 std::vector<char> &out);

// A sample's map back into the record; fields the map lacks stay zero, keys
// the record does not know are skipped. False when the bytes are not a map.
bool decodeSample(const void *data, size_t size, T_RESULTS_STRUCT &sample, double &hostTime);
// Any MessagePack value as one line of JSON (NaN and infinities as null,
// binary as a string of hex digits). Empty when the bytes do not decode.
std::string toJson(const void *data, size_t size);

// Now, in seconds on CLOCK_MONOTONIC: the clock of the samples' host times.
double hostNow();

// The field names of a sample's map, in the record's order.
const std::vector<std::string_view> &sampleKeys();

// Messages waiting for the sender thread: two seconds at 2000 samples a
// second. A sender held off for longer than that loses the newest, which
// subscribers see as gaps in the frame counter; the caller never waits.
inline constexpr size_t kSendQueueSlots = 4096;

// The publishing socket and a thread of its own that sends: the caller
// (the viewer's tick) only copies each sample into a fixed queue and wakes
// the thread once per flush, so that ZeroMQ's per-message work (a wake-up
// of its own I/O thread for each message a fast subscriber has caught up
// with) never runs on the tick. Sending never blocks and never fails the
// caller: a subscriber that falls a high-water mark behind loses messages,
// which it sees as gaps in the frame counter.
class Publisher {
public:
    // Binds the socket and starts the sender; null, with `error` set, when
    // the socket cannot be bound.
    static std::unique_ptr<Publisher> open(const std::string &address, std::string &error);
    // Sends what is queued, then closes (waiting at most a tenth of a
    // second for subscribers to take the last messages).
    ~Publisher();
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    // The endpoint as bound (a tcp port of * resolved).
    const std::string &endpoint() const { return endpoint_; }
    // Queues a sample; it goes at the next flush or event. No allocation.
    void sample(const T_RESULTS_STRUCT &sample, double hostTime);
    // Queues an event after the samples queued before it, and flushes.
    void event(std::string_view kind, double hostTime, std::optional<uint64_t> frameCount, const Fields &fields);
    // Wakes the sender for what is queued.
    void flush();
    // Messages the queue had no room for since the start.
    uint64_t dropped() const;

private:
    struct State;
    explicit Publisher(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    std::string endpoint_;
};

// One message as a subscriber receives it.
struct Message {
    std::string topic;
    std::vector<char> payload;
};

// The largest message a subscriber takes in, far above any the viewer
// sends: without a limit ZeroMQ allocates whatever size a publisher
// declares (whoever bound a tcp endpoint before the viewer, say); past it,
// ZeroMQ drops that connection for good, as a publisher sending such a
// message is no viewer.
inline constexpr int64_t kMaxMessageSize = 1 << 20;

// A subscriber to samples, events or both (for the command-line client and
// the tests).
class Subscriber {
public:
    static std::unique_ptr<Subscriber> connect(const std::string &address, bool samples, bool events,
                                               std::string &error);
    ~Subscriber();
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;

    // The next message, waiting up to `timeoutMs` (-1: until one comes or a
    // signal interrupts). Nothing when none came.
    std::optional<Message> receive(int timeoutMs);

private:
    struct Socket;
    explicit Subscriber(std::unique_ptr<Socket> socket);
    std::unique_ptr<Socket> socket_;
};

}  // namespace gaze_stream
