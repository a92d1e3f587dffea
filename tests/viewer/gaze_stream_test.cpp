// The live stream's plain code: the maps on the wire, where the socket goes,
// and real sockets between a publisher and its subscribers.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "gaze_stream.h"

namespace {

namespace fs = std::filesystem;

// A sample with a distinct value in every field, including the values a
// careless encoder mangles: -0, NaN, infinities, the largest counter.
T_RESULTS_STRUCT distinctSample()
{
    T_RESULTS_STRUCT s{};
    s.frameCount = std::numeric_limits<uint64_t>::max();
    s.reportId = 201;
    s.leftAux1 = 65535;
    s.leftAux2 = 7;
    s.leftGlintX = -0.0f;
    s.leftGlintY = std::numeric_limits<float>::quiet_NaN();
    s.leftPupilX = std::numeric_limits<float>::infinity();
    s.leftPupilY = -std::numeric_limits<float>::infinity();
    s.leftPupilWidth = std::numeric_limits<float>::denorm_min();
    s.leftPupilHeight = std::numeric_limits<float>::max();
    s.leftGazeX = 3.0f;
    s.leftGazeY = -2.5f;
    s.leftScreenX = 1.0f / 32;
    s.leftScreenY = -959.96875f;
    s.leftAux3 = 1e-30f;
    s.leftAzimuth = 12.34375f;
    s.leftElevation = -0.03125f;
    s.leftLongitude = 179.96875f;
    s.leftLatitude = -89.5f;
    s.leftTracked = 1;
    s.leftPupilFound = 1;
    s.rightAux1 = 1;
    s.rightAux2 = 2;
    s.rightGlintX = 640.5f;
    s.rightGlintY = 480.25f;
    s.rightPupilX = 0.1f;
    s.rightPupilY = 16777217.0f;
    s.rightPupilWidth = 20;
    s.rightPupilHeight = 18;
    s.rightGazeX = -1;
    s.rightGazeY = 1;
    s.rightScreenX = 5;
    s.rightScreenY = 6;
    s.rightAux3 = 7;
    s.rightAzimuth = 8;
    s.rightElevation = 9;
    s.rightLongitude = 10;
    s.rightLatitude = 11;
    s.rightTracked = 0;
    s.rightPupilFound = 1;
    s.trigger = 255;
    return s;
}

// Every named field, byte for byte (the reserved bytes are not sent).
bool sameFields(const T_RESULTS_STRUCT &a, const T_RESULTS_STRUCT &b)
{
    T_RESULTS_STRUCT x = a;
    T_RESULTS_STRUCT y = b;
    std::memset(x.reserved0, 0, sizeof x.reserved0);
    std::memset(y.reserved0, 0, sizeof y.reserved0);
    std::memset(x.reserved1, 0, sizeof x.reserved1);
    std::memset(y.reserved1, 0, sizeof y.reserved1);
    std::memset(x.reserved2, 0, sizeof x.reserved2);
    std::memset(y.reserved2, 0, sizeof y.reserved2);
    std::memset(x.reserved3, 0, sizeof x.reserved3);
    std::memset(y.reserved3, 0, sizeof y.reserved3);
    return std::memcmp(&x, &y, sizeof x) == 0;
}

TEST(SampleMap, EveryFieldComesBackBitForBitWithItsHostTime)
{
    const T_RESULTS_STRUCT sent = distinctSample();
    for (const double hostTime : {12345.678901234, std::nan(""), 0.0}) {
        std::vector<char> bytes;
        gaze_stream::encodeSample(sent, hostTime, bytes);
        T_RESULTS_STRUCT back{};
        double time = -1;
        ASSERT_TRUE(gaze_stream::decodeSample(bytes.data(), bytes.size(), back, time));
        EXPECT_TRUE(sameFields(sent, back));
        if (std::isnan(hostTime))
            EXPECT_TRUE(std::isnan(time));
        else
            EXPECT_EQ(time, hostTime);
    }
}

// What a reader in another language sees: the keys spelled as the header
// spells the fields, floats as MessagePack floats even when whole (an
// encoder that writes 3.0 as the integer 3 breaks readers that dispatch on
// type), counters as unsigned integers.
TEST(SampleMap, KeysAndTypesAreTheRecordsOwn)
{
    std::vector<char> bytes;
    gaze_stream::encodeSample(distinctSample(), 1.0, bytes);
    const std::string json = gaze_stream::toJson(bytes.data(), bytes.size());
    EXPECT_NE(json.find("\"frameCount\":18446744073709551615,\"reportId\":201,\"leftAux1\":65535,"), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"leftGazeX\":3,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"trigger\":255,\"hostTime\":1}"), std::string::npos) << json;
    EXPECT_EQ(gaze_stream::sampleKeys().size(), 41u);
    EXPECT_EQ(gaze_stream::sampleKeys().front(), "frameCount");
    EXPECT_EQ(gaze_stream::sampleKeys().back(), "trigger");
    for (const std::string_view key : gaze_stream::sampleKeys())
        EXPECT_EQ(key.find("reserved"), std::string_view::npos);

    // 3.0f as a float32: 0xca then the IEEE bits, big-endian.
    const std::string leftGazeX = std::string("\xa9leftGazeX\xca\x40\x40\x00\x00", 15);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(leftGazeX), std::string::npos);
}

// Whatever arrives on the socket, the reader neither crashes nor fills a
// record from it: not MessagePack, cut short, the wrong shape, hostile sizes.
TEST(SampleMap, BytesThatAreNoSampleMapAreRefusedOrSkipped)
{
    std::vector<char> good;
    gaze_stream::encodeSample(distinctSample(), 2.0, good);
    struct Case {
        const char *name;
        std::string bytes;
        bool decodes;
    };
    const std::vector<Case> cases{
        {"empty", "", false},
        {"never a first byte", "\xc1", false},
        {"an array", "\x93\x01\x02\x03", false},
        {"a map cut short", std::string(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), false},
        {"a map declaring 4 billion pairs", std::string("\xdf\xff\xff\xff\xff", 5), false},
        {"a string declaring 4 GB", std::string("\x81\xdb\xff\xff\xff\xff", 6), false},
        {"nested a thousand deep", std::string(1000, '\x91') + "\x01", false},
        {"an empty map", "\x80", true},
        {"a key that is a number", "\x81\x01\x02", true},
        {"a counter that is a string", std::string("\x81\xaa" "frameCount\xa1x", 14), true},
        {"a negative counter", std::string("\x81\xaa" "frameCount\xff", 13), true},
        {"a reportId too big for its field", std::string("\x81\xa8reportId\xce\x00\x01\x00\x00", 15), true},
    };
    for (const Case &c : cases) {
        T_RESULTS_STRUCT back = distinctSample();
        double time = 0;
        EXPECT_EQ(gaze_stream::decodeSample(c.bytes.data(), c.bytes.size(), back, time), c.decodes) << c.name;
        if (c.decodes) {
            // Fields the map does not hold as their own type stay zero.
            EXPECT_EQ(back.frameCount, 0u) << c.name;
            EXPECT_EQ(back.reportId, 0u) << c.name;
            EXPECT_TRUE(std::isnan(time)) << c.name;
        }
        (void)gaze_stream::toJson(c.bytes.data(), c.bytes.size());
    }
    // Trailing bytes after a good map: the map is what counts.
    std::vector<char> longer = good;
    longer.push_back('\x00');
    T_RESULTS_STRUCT back{};
    double time = 0;
    EXPECT_TRUE(gaze_stream::decodeSample(longer.data(), longer.size(), back, time));
}

TEST(EventMap, CarriesItsKindTimeLastFrameAndFields)
{
    std::vector<char> bytes;
    gaze_stream::encodeEvent("calibration_ended", 5.5, 42,
                             {{"eyes", std::string("both")},
                              {"leftError", int64_t{-3}},
                              {"rightError", gaze_stream::Value{}},
                              {"ok", true},
                              {"leftMatrix", std::vector<double>{1, 0.5}},
                              {"targets", gaze_stream::Points{{{-300, 300}, {0, 0}}}},
                              {"file", std::string("a \"quoted\"\nname")}},
                             bytes);
    EXPECT_EQ(gaze_stream::toJson(bytes.data(), bytes.size()),
              "{\"event\":\"calibration_ended\",\"hostTime\":5.5,\"frameCount\":42,\"eyes\":\"both\","
              "\"leftError\":-3,\"rightError\":null,\"ok\":true,\"leftMatrix\":[1,0.5],"
              "\"targets\":[[-300,300],[0,0]],\"file\":\"a \\\"quoted\\\"\\u000aname\"}");
    gaze_stream::encodeEvent("tracker_attached", std::nan(""), std::nullopt, {}, bytes);
    EXPECT_EQ(gaze_stream::toJson(bytes.data(), bytes.size()),
              "{\"event\":\"tracker_attached\",\"hostTime\":null,\"frameCount\":null}");
}

// --- where the socket goes -------------------------------------------------

class PrivateFolder : public testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/gaze-stream-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root = name;
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(PrivateFolder, EndpointFollowsTheEnvironment)
{
    const std::string runtime = root.string();
    const std::string uidFolder = "/tmp/ocuvia-" + std::to_string(::geteuid());
    struct Case {
        const char *name;
        const char *stream;
        const char *runtimeDirectory;
        bool off;
        std::string address;
    };
    const std::vector<Case> cases{
        {"named", "tcp://127.0.0.1:5555", runtime.c_str(), false, "tcp://127.0.0.1:5555"},
        {"off", "off", runtime.c_str(), true, ""},
        {"empty is unset", "", runtime.c_str(), false, "ipc://" + runtime + "/ocuvia/stream"},
        {"runtime directory", nullptr, runtime.c_str(), false, "ipc://" + runtime + "/ocuvia/stream"},
        {"no runtime directory", nullptr, nullptr, false, "ipc://" + uidFolder + "/stream"},
        {"a missing runtime directory", nullptr, "/nonexistent/run/user", false, "ipc://" + uidFolder + "/stream"},
        {"a relative runtime directory", nullptr, "run/user", false, "ipc://" + uidFolder + "/stream"},
    };
    for (const Case &c : cases) {
        const gaze_stream::Endpoint where = gaze_stream::chooseEndpoint(c.stream, c.runtimeDirectory);
        EXPECT_EQ(where.off, c.off) << c.name;
        EXPECT_EQ(where.address, c.address) << c.name;
        EXPECT_EQ(where.problem, "") << c.name;
    }
    struct stat info {};
    ASSERT_EQ(::stat((root / "ocuvia").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The socket's folder lets nobody else in: one that does is narrowed if it
// is the user's, and refused (no stream) if it is not the user's or not a
// folder at all.
TEST_F(PrivateFolder, OnlyAFolderOfTheUsersOwnHoldsTheSocket)
{
    const fs::path open = root / "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    EXPECT_EQ(gaze_stream::ensurePrivateDirectory(open.string()), "");
    struct stat info {};
    ASSERT_EQ(::stat(open.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const fs::path file = root / "file";
    std::fclose(std::fopen(file.c_str(), "w"));
    EXPECT_NE(gaze_stream::ensurePrivateDirectory(file.string()), "");

    // A link to a folder of the user's is still not the folder: whoever
    // could make the link could change where it points.
    const fs::path link = root / "link";
    fs::create_directory_symlink(open, link);
    EXPECT_NE(gaze_stream::ensurePrivateDirectory(link.string()), "");

    EXPECT_NE(gaze_stream::ensurePrivateDirectory((root / "missing" / "deeper").string()), "");

    if (::geteuid() == 0) {
        const fs::path others = root / "others";
        ASSERT_EQ(::mkdir(others.c_str(), 0700), 0);
        ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
        EXPECT_NE(gaze_stream::ensurePrivateDirectory(others.string()).find("another user"), std::string::npos);
    }

    // Refused in the runtime directory: no stream, and why.
    const std::string runtime = root.string();
    std::fclose(std::fopen((root / "ocuvia").c_str(), "w"));
    const gaze_stream::Endpoint where = gaze_stream::chooseEndpoint(nullptr, runtime.c_str());
    EXPECT_TRUE(where.off);
    EXPECT_NE(where.problem, "");
}

// --- real sockets ------------------------------------------------------------

std::vector<gaze_stream::Message> receiveUntil(gaze_stream::Subscriber &subscriber, size_t count, int quietMs)
{
    std::vector<gaze_stream::Message> got;
    while (got.size() < count) {
        auto message = subscriber.receive(quietMs);
        if (!message)
            break;
        got.push_back(std::move(*message));
    }
    return got;
}

// Subscribers connect, so the first messages may go before they are there:
// the publisher sends until each has seen one.
void awaitConnection(gaze_stream::Publisher &publisher, std::vector<gaze_stream::Subscriber *> subscribers)
{
    for (gaze_stream::Subscriber *subscriber : subscribers)
        for (int tries = 0; tries < 200; ++tries) {
            publisher.event("hello", 0, std::nullopt, {});
            if (subscriber->receive(10)) {
                while (subscriber->receive(50)) {
                }
                break;
            }
        }
}

TEST(Sockets, SubscribersGetWhatTheyAskForInOrder)
{
    std::string error;
    auto publisher = gaze_stream::Publisher::open("tcp://127.0.0.1:*", error);
    ASSERT_TRUE(publisher) << error;
    EXPECT_NE(publisher->endpoint().find("tcp://127.0.0.1:"), std::string::npos);
    EXPECT_EQ(publisher->endpoint().find('*'), std::string::npos);
    auto everything = gaze_stream::Subscriber::connect(publisher->endpoint(), true, true, error);
    auto events = gaze_stream::Subscriber::connect(publisher->endpoint(), false, true, error);
    auto samples = gaze_stream::Subscriber::connect(publisher->endpoint(), true, false, error);
    ASSERT_TRUE(everything && events && samples) << error;
    awaitConnection(*publisher, {everything.get(), events.get()});
    for (int tries = 0; tries < 200; ++tries) {
        publisher->sample(T_RESULTS_STRUCT{}, 0);
        publisher->flush();
        if (samples->receive(10)) {
            while (samples->receive(50)) {
            }
            while (everything->receive(50)) {
            }
            break;
        }
    }

    // At the viewer's pace, 40 samples a 20 ms tick: the sender keeps up
    // with that on any machine, so what the queue drops here is a fault.
    T_RESULTS_STRUCT sample = distinctSample();
    for (uint64_t i = 0; i < 5000; ++i) {
        sample.frameCount = i;
        publisher->sample(sample, static_cast<double>(i));
        if (i % 40 == 39) {
            publisher->flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (i % 1000 == 999)
            publisher->event("mark", 0, i, {{"i", i}});
    }
    const auto all = receiveUntil(*everything, 5005, 2000);
    EXPECT_EQ(publisher->dropped(), 0u);
    const auto onlyEvents = receiveUntil(*events, 5, 2000);
    const auto onlySamples = receiveUntil(*samples, 5000, 2000);
    ASSERT_EQ(all.size(), 5005u);
    ASSERT_EQ(onlyEvents.size(), 5u);
    ASSERT_EQ(onlySamples.size(), 5000u);
    uint64_t next = 0;
    for (const auto &message : all) {
        if (message.topic == "event.mark")
            continue;
        ASSERT_EQ(message.topic, "sample");
        T_RESULTS_STRUCT back{};
        double time = 0;
        ASSERT_TRUE(gaze_stream::decodeSample(message.payload.data(), message.payload.size(), back, time));
        sample.frameCount = next;
        ASSERT_TRUE(sameFields(back, sample)) << next;
        ASSERT_EQ(time, static_cast<double>(next));
        ++next;
    }
    for (const auto &message : onlyEvents)
        EXPECT_EQ(message.topic, "event.mark");
}

// A subscriber that never reads: the publisher goes on at once, the others
// still get everything, and the idle one gets at most its high-water marks'
// worth.
TEST(Sockets, ASubscriberThatNeverReadsHoldsUpNobody)
{
    std::string error;
    auto publisher = gaze_stream::Publisher::open("tcp://127.0.0.1:*", error);
    ASSERT_TRUE(publisher) << error;
    auto idle = gaze_stream::Subscriber::connect(publisher->endpoint(), true, true, error);
    auto reader = gaze_stream::Subscriber::connect(publisher->endpoint(), true, true, error);
    ASSERT_TRUE(idle && reader) << error;
    awaitConnection(*publisher, {idle.get(), reader.get()});

    constexpr uint64_t kSent = 100000;
    // The reader only takes messages in and decodes them afterwards: in a
    // sanitized debug build decoding 20000 a second would be what falls
    // behind.
    std::vector<gaze_stream::Message> heard;
    heard.reserve(kSent);
    std::atomic<size_t> heardCount{0};
    std::thread reading([&] {
        while (heard.size() < kSent) {
            auto message = reader->receive(3000);
            if (!message)
                break;
            heard.push_back(std::move(*message));
            heardCount.store(heard.size());
        }
    });
    // Bursts, as the viewer's ticks send them, each once the reader has the
    // last: as fast as the sender goes (a sanitized debug build's is slow),
    // and one held up by the idle subscriber would leave the reader waiting.
    T_RESULTS_STRUCT sample = distinctSample();
    for (uint64_t i = 0; i < kSent; ++i) {
        sample.frameCount = i;
        publisher->sample(sample, 0);
        if (i % 400 == 399) {
            publisher->flush();
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (heardCount.load() < i + 1 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_GE(heardCount.load(), i + 1) << "the reader waits for the sender";
        }
    }
    reading.join();
    EXPECT_EQ(publisher->dropped(), 0u);
    std::vector<uint64_t> frames;
    for (const gaze_stream::Message &message : heard) {
        T_RESULTS_STRUCT back{};
        double time = 0;
        if (message.topic == "sample" &&
            gaze_stream::decodeSample(message.payload.data(), message.payload.size(), back, time))
            frames.push_back(back.frameCount);
    }
    ASSERT_EQ(frames.size(), kSent);
    for (uint64_t i = 0; i < kSent; ++i)
        ASSERT_EQ(frames[i], i);
    // The idle one's queue: bounded, its oldest messages first.
    size_t held = 0;
    while (idle->receive(200))
        ++held;
    EXPECT_LT(held, kSent);
    EXPECT_GE(held, size_t{gaze_stream::kHighWaterMark});
}

// Samples wait for a flush in a queue of fixed size: what does not fit is
// dropped and counted, never waited for, and what fit goes out in order.
TEST(Sockets, AFullSendQueueDropsTheNewestAndCountsThem)
{
    std::string error;
    auto publisher = gaze_stream::Publisher::open("tcp://127.0.0.1:*", error);
    ASSERT_TRUE(publisher) << error;
    auto subscriber = gaze_stream::Subscriber::connect(publisher->endpoint(), true, false, error);
    ASSERT_TRUE(subscriber) << error;
    for (int tries = 0; tries < 200; ++tries) {
        publisher->sample(T_RESULTS_STRUCT{}, 0);
        publisher->flush();
        if (subscriber->receive(10)) {
            while (subscriber->receive(50)) {
            }
            break;
        }
    }
    T_RESULTS_STRUCT sample{};
    const uint64_t extra = 904;
    for (uint64_t i = 0; i < gaze_stream::kSendQueueSlots + extra; ++i) {
        sample.frameCount = i;
        publisher->sample(sample, 0);
    }
    EXPECT_EQ(publisher->dropped(), extra);
    EXPECT_FALSE(subscriber->receive(100)) << "sent before a flush";
    publisher->flush();
    const auto got = receiveUntil(*subscriber, gaze_stream::kSendQueueSlots + extra, 1000);
    ASSERT_EQ(got.size(), gaze_stream::kSendQueueSlots);
    for (uint64_t i = 0; i < got.size(); ++i) {
        double time = 0;
        ASSERT_TRUE(gaze_stream::decodeSample(got[i].payload.data(), got[i].payload.size(), sample, time));
        ASSERT_EQ(sample.frameCount, i);
    }
}

// The last messages before the publisher goes (a recording stopped as the
// viewer closes) still reach a subscriber that is there.
TEST(Sockets, WhatIsQueuedAtTheEndIsSent)
{
    std::string error;
    auto publisher = gaze_stream::Publisher::open("tcp://127.0.0.1:*", error);
    ASSERT_TRUE(publisher) << error;
    auto subscriber = gaze_stream::Subscriber::connect(publisher->endpoint(), true, true, error);
    ASSERT_TRUE(subscriber) << error;
    awaitConnection(*publisher, {subscriber.get()});
    T_RESULTS_STRUCT sample{};
    for (uint64_t i = 0; i < 100; ++i) {
        sample.frameCount = i;
        publisher->sample(sample, 0);
    }
    publisher->event("video_recording_stopped", 1, 99, {{"reason", std::string("viewer closed")}});
    for (uint64_t i = 100; i < 110; ++i) {
        sample.frameCount = i;
        publisher->sample(sample, 0);
    }
    publisher.reset();
    const auto got = receiveUntil(*subscriber, 200, 1000);
    ASSERT_EQ(got.size(), 111u);
    EXPECT_EQ(got[100].topic, "event.video_recording_stopped");
    EXPECT_EQ(got[110].topic, "sample");
}

// A second viewer must not take the socket of one still publishing (its
// listeners would be left with a dead file when it closed), but a file left
// by one that ended is no obstacle.
TEST_F(PrivateFolder, ALiveSocketIsNotTakenOverALeftOneIs)
{
    const std::string address = "ipc://" + (root / "stream").string();
    std::string error;
    auto first = gaze_stream::Publisher::open(address, error);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(gaze_stream::Publisher::open(address, error));
    EXPECT_NE(error.find("another program"), std::string::npos) << error;

    auto subscriber = gaze_stream::Subscriber::connect(address, true, true, error);
    ASSERT_TRUE(subscriber) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first->event("still.here", 1.0, std::nullopt, {});
    const auto heard = subscriber->receive(5000);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->topic, "event.still.here");
    first.reset();

    // A socket file nobody answers at, as a killed viewer leaves.
    fs::remove(root / "stream");
    const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::strcpy(where.sun_path, (root / "stream").c_str());
    ASSERT_EQ(::bind(left, reinterpret_cast<const sockaddr *>(&where), sizeof where), 0);
    ::close(left);
    ASSERT_TRUE(fs::exists(root / "stream"));
    error.clear();
    EXPECT_TRUE(gaze_stream::Publisher::open(address, error)) << error;
}

TEST(Sockets, AnEndpointThatCannotBeBoundSaysWhy)
{
    std::string error;
    auto first = gaze_stream::Publisher::open("tcp://127.0.0.1:*", error);
    ASSERT_TRUE(first);
    for (const std::string &address : {first->endpoint(), std::string("nonsense"), std::string("tcp://256.1.1.1:1"),
                                       std::string("ipc:///nonexistent-folder/stream")}) {
        error.clear();
        EXPECT_FALSE(gaze_stream::Publisher::open(address, error)) << address;
        EXPECT_NE(error.find(address), std::string::npos) << error;
    }
}

}  // namespace
