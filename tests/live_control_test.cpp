// The live virtual tracker driven through its control file while a program
// runs, end to end: this program runs under the ocuvia-sim launcher with
// OCUVIA_SIM_CONTROL set, talks to the tracker through libOcuvia, looks for
// its camera as any GStreamer program would, and writes the file the way a
// user at a shell (or ocuvia-sim-follower) does.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ocuvia.h"
#include "ocuvia_sim.h"
#include "synthetic_subject.h"

namespace {

using namespace std::chrono_literals;

enum class State { kPlugged, kUnplugged, kSilent };

const char *wordFor(State state) {
    switch (state) {
        case State::kPlugged: return "plugged";
        case State::kUnplugged: return "unplugged";
        case State::kSilent: return "silent";
    }
    return "?";
}

// What a program finds of the tracker when it looks afresh.
struct Seen {
    bool opens;    // dvoOcuviaHidInit finds and opens it
    bool camera;   // its camera is among the video sources
    bool streams;  // once opened, samples arrive
    bool operator==(const Seen &) const = default;
};

void PrintTo(const Seen &seen, std::ostream *os) {
    *os << "{opens " << seen.opens << ", camera " << seen.camera << ", streams " << seen.streams << "}";
}

Seen seenWhen(State state) { return {state != State::kUnplugged, state != State::kUnplugged, state == State::kPlugged}; }

class LiveControl : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    void SetUp() override {
        const char *path = std::getenv("OCUVIA_SIM_CONTROL");
        ASSERT_NE(path, nullptr) << "run under the ocuvia-sim launcher with OCUVIA_SIM_CONTROL set";
        path_ = path;
        control("plugged");
        ASSERT_EQ(attach(), OCUVIA_MODEL_HALO) << "no virtual tracker: run under the ocuvia-sim launcher";
    }

    void TearDown() override { dvoOcuviaHidClose(); }

    // Writes the file as `echo WORD > FILE` does, or removes it.
    void writeControl(const std::optional<std::string> &content) {
        if (content) {
            std::ofstream(path_, std::ios::trunc) << *content;
        } else {
            std::filesystem::remove(path_);
        }
    }

    // The bus looks at the file from hidapi calls, at most once per check
    // interval: after this the program's next hidapi call takes a word in.
    static void awaitLook() { std::this_thread::sleep_for(ocuvia_sim::kControlCheckInterval + 10ms); }

    // Writes the file and lets the bus take it in as a program looking for
    // trackers would: a file without a word counts only on the second look.
    void control(const std::optional<std::string> &content) {
        writeControl(content);
        for (int look = 0; look < 2; ++look) {
            awaitLook();
            hid_free_enumeration(hid_enumerate(0, 0));
        }
    }

    static int32_t attach() {
        // The device listing it prints is of no interest here.
        ::testing::internal::CaptureStdout();
        const int32_t model = dvoOcuviaHidInit();
        ::testing::internal::GetCapturedStdout();
        return model;
    }

    static std::vector<T_RESULTS_STRUCT> drain() {
        std::vector<T_RESULTS_STRUCT> samples;
        T_RESULTS_STRUCT sample;
        while (dvoOcuviaGetResult(&sample) >= 0) samples.push_back(sample);
        return samples;
    }

    // What arrives over 15 report periods at the default 250 a second.
    static std::vector<T_RESULTS_STRUCT> samplesAfterAWhile() {
        std::this_thread::sleep_for(60ms);
        return drain();
    }

    static bool cameraListed() {
        GstDeviceMonitor *monitor = gst_device_monitor_new();
        gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
        GList *devices = gst_device_monitor_get_devices(monitor);
        bool found = false;
        for (GList *item = devices; item != nullptr; item = item->next) {
            GstStructure *properties = gst_device_get_properties(GST_DEVICE(item->data));
            if (properties == nullptr) continue;
            found = found || g_strcmp0(gst_structure_get_string(properties, "device.api"), "ocuvia-sim") == 0;
            gst_structure_free(properties);
        }
        g_list_free_full(devices, gst_object_unref);
        gst_object_unref(monitor);
        return found;
    }

    static Seen look() {
        Seen seen{};
        seen.camera = cameraListed();
        seen.opens = attach() != OCUVIA_MODEL_NONE;
        seen.streams = seen.opens && !samplesAfterAWhile().empty();
        return seen;
    }

    std::string path_;
};

// From here on the file changes while the program only polls, as it does
// while attached: its own reads are what find the tracker changed.

TEST_F(LiveControl, UnpluggedTrackerLeavesTheBus) {
    ASSERT_FALSE(samplesAfterAWhile().empty());
    writeControl("unplugged");
    awaitLook();

    // As with a real tracker the connection stays open and fails: the
    // program sees no data, never "no device", until it reconnects.
    T_RESULTS_STRUCT sample;
    for (int poll = 0; poll < 11; ++poll) ASSERT_EQ(dvoOcuviaGetResult(&sample), OCUVIA_ERR_NO_DATA) << poll;
    EXPECT_EQ(dvoOcuviaSetResultsType(OCUVIA_RESULTS_RAW), -1) << "writes fail";
    wchar_t serial[255];
    EXPECT_EQ(dvoOcuviaGetSerialNumber(serial), -1);
    hid_device_info *listed = hid_enumerate(0, 0);
    EXPECT_EQ(listed, nullptr);
    hid_free_enumeration(listed);
    EXPECT_EQ(look(), seenWhen(State::kUnplugged));
}

TEST_F(LiveControl, PluggedInAgainItIsAFreshTracker) {
    ASSERT_EQ(dvoOcuviaSetParam(OCUVIA_PARAM_IPD, 64), OCUVIA_OK);
    const std::vector<T_RESULTS_STRUCT> before = samplesAfterAWhile();
    ASSERT_FALSE(before.empty());
    ASSERT_GT(before.back().frameCount, 0u);

    writeControl("unplugged");
    awaitLook();
    T_RESULTS_STRUCT sample;
    ASSERT_EQ(dvoOcuviaGetResult(&sample), OCUVIA_ERR_NO_DATA);
    writeControl("plugged");
    awaitLook();
    EXPECT_TRUE(samplesAfterAWhile().empty()) << "a handle opened before the unplug stays dead";
    EXPECT_TRUE(cameraListed());

    ASSERT_EQ(attach(), OCUVIA_MODEL_HALO);
    const std::vector<T_RESULTS_STRUCT> after = samplesAfterAWhile();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().frameCount, 0u) << "the frame counter starts over, as after a power cycle";
    int32_t ipd = -1;
    ASSERT_EQ(dvoOcuviaGetParam(OCUVIA_PARAM_IPD, &ipd), OCUVIA_OK);
    EXPECT_EQ(ipd, 32) << "parameters are back to their power-up values";
}

// A stall and a suspend, as a program reading the stream sees them: nothing
// while the pause lasts and then the counter where it stopped; the counter
// leaping ahead once with the stream going on.
TEST_F(LiveControl, PauseAndJumpLinesActOnTheStream) {
    std::vector<T_RESULTS_STRUCT> before = samplesAfterAWhile();
    ASSERT_FALSE(before.empty());
    writeControl("pause 1000");
    awaitLook();
    // This read's hidapi calls take the line in: what it returns came before.
    for (const T_RESULTS_STRUCT &sample : drain()) before.push_back(sample);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(drain().empty()) << "reports during the pause";
    std::vector<T_RESULTS_STRUCT> after;
    for (int wait = 0; wait < 60 && after.empty(); ++wait) after = samplesAfterAWhile();
    ASSERT_FALSE(after.empty()) << "the stream never came back";
    EXPECT_EQ(after.front().frameCount, before.back().frameCount + 1);

    writeControl("jump 100000");
    awaitLook();
    std::vector<T_RESULTS_STRUCT> stream = drain();
    for (const T_RESULTS_STRUCT &sample : samplesAfterAWhile()) stream.push_back(sample);
    size_t leaps = 0;
    for (size_t i = 1; i < stream.size(); ++i) {
        const uint64_t step = stream[i].frameCount - stream[i - 1].frameCount;
        if (step == 1) continue;
        ++leaps;
        EXPECT_EQ(step, 100001u) << "at sample " << i;
    }
    EXPECT_EQ(leaps, 1u);
}

// Silence on the handle the program already holds, or on one it opens while
// the tracker is silent: either way "plugged" brings the stream back on it.
class LiveControlSilence : public LiveControl, public ::testing::WithParamInterface<bool> {};

TEST_P(LiveControlSilence, SilentTrackerStaysOnTheBusAndSaysNothing) {
    const bool reopenWhileSilent = GetParam();
    const std::vector<T_RESULTS_STRUCT> sent = samplesAfterAWhile();
    ASSERT_FALSE(sent.empty());

    writeControl("silent");
    awaitLook();
    EXPECT_TRUE(samplesAfterAWhile().empty());
    int32_t value = 0;
    EXPECT_EQ(dvoOcuviaGetParam(OCUVIA_PARAM_IPD, &value), OCUVIA_ERR_NO_DATA) << "queries go unanswered";
    EXPECT_EQ(dvoOcuviaSetResultsType(OCUVIA_RESULTS_RAW), 65) << "it still takes writes";
    EXPECT_TRUE(cameraListed());
    if (reopenWhileSilent) {
        ASSERT_EQ(attach(), OCUVIA_MODEL_HALO) << "still listed and openable";
        uint16_t firmware = 0xFFFF;
        ASSERT_EQ(dvoOcuviaGetFirmwareVersion(&firmware), OCUVIA_OK);
        EXPECT_EQ(firmware, 0) << "the firmware query went unanswered";
        EXPECT_TRUE(samplesAfterAWhile().empty());
    }

    writeControl("plugged");
    awaitLook();
    // The read that finds it plugged again comes before anything is due.
    std::vector<T_RESULTS_STRUCT> resumed = drain();
    for (const T_RESULTS_STRUCT &sample : samplesAfterAWhile()) resumed.push_back(sample);
    ASSERT_FALSE(resumed.empty()) << "streams again on the same handle";
    EXPECT_GT(resumed.front().frameCount, sent.back().frameCount) << "no power cycle: the counter goes on";
}

INSTANTIATE_TEST_SUITE_P(Handles, LiveControlSilence, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &param) {
                             return param.param ? "OpenedWhileSilent" : "OpenedBefore";
                         });

// What the file says, from each state: known words in any surrounding
// whitespace switch, no word means plugged, anything else is reported once
// and changes nothing.
struct WordCase {
    const char *what;
    State from;
    std::optional<std::string> content;  // nullopt: the file is removed
    State to;
    bool complains;
};

class ControlWords : public LiveControl, public ::testing::WithParamInterface<WordCase> {};

TEST_P(ControlWords, SetTheTrackersState) {
    const WordCase &c = GetParam();
    control(wordFor(c.from));
    ASSERT_EQ(look(), seenWhen(c.from)) << "starting " << wordFor(c.from);

    ::testing::internal::CaptureStderr();
    control(c.content);
    const std::string complaint = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(look(), seenWhen(c.to));
    if (!c.complains) {
        EXPECT_EQ(complaint, "");
        return;
    }
    EXPECT_TRUE(!complaint.empty() && complaint.find('\n') == complaint.size() - 1) << "one line: " << complaint;
    EXPECT_NE(complaint.find('"' + *c.content + '"'), std::string::npos) << complaint;
    for (const char *allowed : {" plugged", "unplugged", "silent", "look X Y", "look free", "pause MS", "jump N"})
        EXPECT_NE(complaint.find(allowed), std::string::npos) << complaint;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControlWords,
    ::testing::Values(WordCase{"unplug_newline", State::kPlugged, "unplugged\n", State::kUnplugged, false},
                      WordCase{"silence_trailing_space", State::kPlugged, "silent \t\r\n", State::kSilent, false},
                      WordCase{"plug_leading_space", State::kUnplugged, "  plugged", State::kPlugged, false},
                      WordCase{"silent_after_unplug", State::kUnplugged, "silent", State::kSilent, false},
                      WordCase{"empty_file", State::kUnplugged, "", State::kPlugged, false},
                      WordCase{"blank_file", State::kSilent, "\n \n", State::kPlugged, false},
                      WordCase{"no_file", State::kSilent, std::nullopt, State::kPlugged, false},
                      WordCase{"capitalised", State::kPlugged, "Unplugged", State::kPlugged, true},
                      WordCase{"two_words", State::kSilent, "unplugged now", State::kSilent, true},
                      WordCase{"unknown_word", State::kUnplugged, "frobnicate", State::kUnplugged, true},
                      WordCase{"a_pause", State::kPlugged, "pause 10\n", State::kPlugged, false},
                      WordCase{"a_jump", State::kPlugged, "jump 5", State::kPlugged, false},
                      WordCase{"pause_without_length", State::kPlugged, "pause", State::kPlugged, true},
                      WordCase{"pause_backwards", State::kSilent, "pause -10", State::kSilent, true},
                      WordCase{"pause_of_days", State::kPlugged, "pause 1e9", State::kPlugged, true},
                      WordCase{"jump_backwards", State::kPlugged, "jump -5", State::kPlugged, true},
                      WordCase{"jump_by_a_fraction", State::kPlugged, "jump 2.5", State::kPlugged, true}),
    [](const ::testing::TestParamInfo<WordCase> &param) { return std::string(param.param.what); });

// Where the subject looks, steered by look lines as the follower writes them
// during a calibration. The tracker's raw gaze vectors are checked against
// the ones its subject's own calibration maps to the point: RPC cancels out
// of that, but the tracker's default (138.76) is used as it would be.
struct Point {
    double x, y;
};

struct LookCase {
    const char *what;
    std::vector<std::string> lines;  // written in turn
    std::optional<Point> look;       // where the gaze is held; nullopt: free viewing
    State to = State::kPlugged;
    bool complains = false;  // the last line is reported and ignored
    bool handleSurvives = true;  // the handle opened before the lines still streams
};

void PrintTo(const LookCase &c, std::ostream *os) {
    for (const std::string &line : c.lines) *os << '"' << line << "\" ";
}

class LookLines : public LiveControl, public ::testing::WithParamInterface<LookCase> {
protected:
    static constexpr double kRpc = 138.76;
    static constexpr double kViewingDistance = 500;
    // Jitter of under a pixel and a half in display pixels, and pupil and
    // glints sent in 1/16 camera pixel: the gaze vector is within a tenth of
    // a camera pixel, some four display pixels' worth.
    static constexpr double kTolerance = 0.1;
    // Free viewing makes a saccade of at least 30 display pixels within
    // 0.6 s; its larger axis moves the gaze vector by half a camera pixel.
    static constexpr double kWanders = 0.4;

    // The subject is the same person through every test: set free for the next.
    void TearDown() override {
        control("look free");
        LiveControl::TearDown();
    }

    using Gaze = std::array<double, 4>;  // left x, left y, right x, right y

    static Gaze expectedGaze(Point p) {
        Gaze gaze{};
        for (int eye = 0; eye < 2; ++eye) {
            const std::array<double, 2> v = ocuvia_sim::SyntheticSubject::gazeVectorFor(
                ocuvia_sim::SyntheticSubject::groundTruthCalibration(eye, kRpc, kViewingDistance), kRpc, p.x, p.y);
            gaze[2 * eye] = v[0];
            gaze[2 * eye + 1] = v[1];
        }
        return gaze;
    }

    static std::vector<Gaze> trackedGaze(const std::vector<T_RESULTS_STRUCT> &samples) {
        std::vector<Gaze> gaze;
        for (const T_RESULTS_STRUCT &s : samples)
            if (s.leftTracked && s.rightTracked) gaze.push_back({s.leftGazeX, s.leftGazeY, s.rightGazeX, s.rightGazeY});
        return gaze;
    }

    // Each test's stream starts when it attaches, and the subject first
    // loses a glint (which moves the gaze vector by half the glints'
    // spacing) seconds later; the median also rides out a stray one.
    static void expectHeldOn(Point p, const std::vector<T_RESULTS_STRUCT> &samples) {
        std::vector<Gaze> gaze = trackedGaze(samples);
        ASSERT_GE(gaze.size(), 5u);
        const Gaze expected = expectedGaze(p);
        const char *names[] = {"leftGazeX", "leftGazeY", "rightGazeX", "rightGazeY"};
        for (size_t field = 0; field < 4; ++field) {
            std::vector<double> values;
            for (const Gaze &g : gaze) values.push_back(g[field]);
            std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
            EXPECT_NEAR(values[values.size() / 2], expected[field], kTolerance)
                << names[field] << " looking at (" << p.x << ", " << p.y << ")";
        }
    }

    static void expectWandering() {
        std::this_thread::sleep_for(1500ms);
        const std::vector<Gaze> gaze = trackedGaze(drain());
        ASSERT_GE(gaze.size(), 5u);
        double widest = 0;
        for (size_t field = 0; field < 4; ++field) {
            const auto byField = [field](const Gaze &a, const Gaze &b) { return a[field] < b[field]; };
            const auto [low, high] = std::minmax_element(gaze.begin(), gaze.end(), byField);
            widest = std::max(widest, (*high)[field] - (*low)[field]);
        }
        EXPECT_GT(widest, kWanders) << "the gaze stays put over a second and a half";
    }

    static void expectGaze(const std::optional<Point> &look, const std::vector<T_RESULTS_STRUCT> &samples) {
        if (look)
            expectHeldOn(*look, samples);
        else
            expectWandering();
    }
};

TEST_P(LookLines, HoldOrFreeTheSubjectsGaze) {
    const LookCase &c = GetParam();
    for (size_t i = 0; i + 1 < c.lines.size(); ++i) control(c.lines[i]);
    ::testing::internal::CaptureStderr();
    control(c.lines.back());
    const std::string complaint = ::testing::internal::GetCapturedStderr();
    if (c.complains) {
        EXPECT_TRUE(!complaint.empty() && complaint.find('\n') == complaint.size() - 1) << "one line: " << complaint;
        EXPECT_NE(complaint.find('"' + c.lines.back() + '"'), std::string::npos) << complaint;
    } else {
        EXPECT_EQ(complaint, "");
    }

    if (c.to == State::kPlugged && c.handleSurvives) {
        SCOPED_TRACE("on the handle opened before");
        drain();
        expectGaze(c.look, samplesAfterAWhile());
    }
    // look() attaches afresh, which starts the subject's clock over.
    EXPECT_EQ(look(), seenWhen(c.to)) << "look lines leave the tracker's state alone";
    if (c.to == State::kPlugged) {
        SCOPED_TRACE("attached afresh");
        expectGaze(c.look, samplesAfterAWhile());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LookLines,
    ::testing::Values(
        LookCase{"centre", {"look 0 0"}, Point{0, 0}},
        LookCase{"corner", {"look -300 200\n"}, Point{-300, 200}},
        LookCase{"fractions_and_spaces", {" \tlook  640.5\t-480.25 \n"}, Point{640.5, -480.25}},
        LookCase{"exponents", {"look 1.5e2 -2E1"}, Point{150, -20}},
        LookCase{"moves_on", {"look 200 -100", "look -150 300"}, Point{-150, 300}},
        LookCase{"free_again", {"look 300 -300", "look free"}, std::nullopt},
        LookCase{"while_silent", {"silent", "look 120 80"}, Point{120, 80}, State::kSilent},
        LookCase{"outlasts_unplugging", {"look -220 140", "unplugged", "plugged"}, Point{-220, 140},
                 State::kPlugged, false, false},
        LookCase{"given_while_unplugged", {"unplugged", "look 90 -60", "plugged"}, Point{90, -60},
                 State::kPlugged, false, false},
        LookCase{"one_number", {"look 150 -100", "look 10"}, Point{150, -100}, State::kPlugged, true},
        LookCase{"three_numbers", {"look 150 -100", "look 10 20 30"}, Point{150, -100}, State::kPlugged, true},
        LookCase{"not_a_number", {"look 150 -100", "look nan 20"}, Point{150, -100}, State::kPlugged, true},
        LookCase{"infinite", {"look 150 -100", "look 10 -inf"}, Point{150, -100}, State::kPlugged, true},
        LookCase{"trailing_text", {"look 150 -100", "look 10px 20"}, Point{150, -100}, State::kPlugged, true},
        LookCase{"hexadecimal", {"look 150 -100", "look 0x10 20"}, Point{150, -100}, State::kPlugged, true},
        LookCase{"free_with_more", {"look 150 -100", "look free now"}, Point{150, -100}, State::kPlugged, true},
        LookCase{"capitalised", {"look 150 -100", "Look 10 20"}, Point{150, -100}, State::kPlugged, true}),
    [](const ::testing::TestParamInfo<LookCase> &param) { return std::string(param.param.what); });

}  // namespace
