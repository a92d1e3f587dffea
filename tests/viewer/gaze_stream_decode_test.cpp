// What a subscriber makes of the bytes it receives: the stream's own
// messages, and hostile ones that must be refused without harm.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gaze_stream.h"

namespace {

using Bytes = std::vector<char>;

// Casts each int to char, so values above 127 keep their bit pattern in a possibly signed char;
// this lets tests write raw wire bytes as plain numbers.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (const int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Builds count copies of one byte followed by the tail bytes; the tests use it to nest containers.
// For example, 15 copies and a one-byte tail give 16 bytes.
Bytes repeated(int byte, size_t count, std::initializer_list<int> tail) {
    Bytes out(count, static_cast<char>(byte));
    const Bytes end = bytes(tail);
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// Fields chosen to strain the encoding: a frame counter wider than 32 bits (2^40 + 3), values such
// as 65535 and 255 that need wider MessagePack integer forms, a float with no exact binary value,
// and negative zero, whose sign must survive. All other fields stay zero from
// value-initialisation.
T_RESULTS_STRUCT madeSample() {
    T_RESULTS_STRUCT s{};
    s.frameCount = (uint64_t{1} << 40) + 3;
    s.reportId = 201;
    s.leftAux1 = 65535;
    s.leftGlintX = 0.25f;
    s.rightLatitude = 1.0f / 3.0f;
    s.rightScreenX = -0.0f;
    s.leftTracked = 1;
    s.trigger = 255;
    return s;
}

// Every strict prefix of a valid sample message and of a valid event message, from empty up to one
// byte short, must be refused by both decodeSample and toJson. After that, the whole sample must
// decode with its fields intact.
TEST(GazeStreamDecode, EveryCutOfAMessageIsRefused) {
    Bytes sample;
    gaze_stream::encodeSample(madeSample(), 12.5, sample);
    Bytes event;
    gaze_stream::encodeEvent("test.cut", 1.0, 7, {{"label", std::string("x")}, {"xy", gaze_stream::Points{{{1, 2}}}}},
                             event);
    for (const Bytes *whole : {&sample, &event}) {
        // The loop stops one byte short, so the complete message is never treated as a cut; it is
        // checked after the loop.
        for (size_t size = 0; size < whole->size(); ++size) {
            // A copy of the exact length, so that reading past it shows.
            const Bytes cut(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(size));
            T_RESULTS_STRUCT decoded{};
            double hostTime = 0;
            // Streaming size into the failure message shows which cut length failed.
            EXPECT_FALSE(gaze_stream::decodeSample(cut.data(), cut.size(), decoded, hostTime)) << size;
            EXPECT_EQ(gaze_stream::toJson(cut.data(), cut.size()), "") << size;
        }
    }
    T_RESULTS_STRUCT decoded{};
    double hostTime = 0;
    // 12.5 is exact in binary, so comparing hostTime with EXPECT_EQ is exact.
    ASSERT_TRUE(gaze_stream::decodeSample(sample.data(), sample.size(), decoded, hostTime));
    const T_RESULTS_STRUCT made = madeSample();
    EXPECT_EQ(decoded.frameCount, made.frameCount);
    EXPECT_EQ(decoded.reportId, made.reportId);
    EXPECT_EQ(decoded.leftAux1, made.leftAux1);
    EXPECT_EQ(decoded.leftGlintX, made.leftGlintX);
    EXPECT_EQ(decoded.rightLatitude, made.rightLatitude);
    // EXPECT_EQ would pass for +0 too, because -0.0f == 0.0f; only signbit tells the two apart.
    EXPECT_TRUE(std::signbit(decoded.rightScreenX));
    EXPECT_EQ(decoded.trigger, made.trigger);
    EXPECT_EQ(hostTime, 12.5);
}

// decodeSample must refuse every case, and toJson must return the given text, where empty means
// refused. An integer and an array are valid MessagePack that toJson renders, but they are not
// maps, so decodeSample still refuses them. Sizes that claim far more than the bytes hold are
// refused by both.
TEST(GazeStreamDecode, HostileBytesAreRefused) {
    struct Case {
        const char *what;
        Bytes payload;
        const char *json;  // "" when refused
    };
    // The 15-array case (16 containers deep) renders, but 18 deep is refused, which pins the
    // nesting limit. The million-deep cases must be refused as well.
    const Case cases[] = {
        {"nothing", {}, ""},
        {"a byte MessagePack never uses", bytes({0xc1}), ""},
        {"an integer", bytes({0x05}), "5"},
        {"an array", bytes({0x92, 0x01, 0x02}), "[1,2]"},
        {"an array declaring 2^32-1 items", bytes({0xdd, 0xff, 0xff, 0xff, 0xff}), ""},
        {"a map declaring 2^32-1 pairs", bytes({0xdf, 0xff, 0xff, 0xff, 0xff}), ""},
        {"a string declaring 4 GB", bytes({0xdb, 0xff, 0xff, 0xff, 0xff, 0x41}), ""},
        {"binary declaring 4 GB", bytes({0xc6, 0xff, 0xff, 0xff, 0xff, 0x00}), ""},
        {"an extension declaring 4 GB", bytes({0xc9, 0xff, 0xff, 0xff, 0xff, 0x01}), ""},
        {"a map inside 15 arrays", repeated(0x91, 15, {0x80}), "[[[[[[[[[[[[[[[{}]]]]]]]]]]]]]]]"},
        {"a map inside 17 arrays", repeated(0x91, 17, {0x80}), ""},
        {"a million nested arrays", repeated(0x91, 1000000, {0xc0}), ""},
        {"a million nested maps", repeated(0x81, 1000000, {0xc0}), ""},
    };
    for (const Case &c : cases) {
        T_RESULTS_STRUCT sample{};
        double hostTime = 0;
        EXPECT_FALSE(gaze_stream::decodeSample(c.payload.data(), c.payload.size(), sample, hostTime)) << c.what;
        EXPECT_EQ(gaze_stream::toJson(c.payload.data(), c.payload.size()), c.json) << c.what;
    }
}

// Most values in this map have the wrong type or are out of range for their field. Decoding still
// succeeds, but each such field is left zero instead of being converted, and hostTime becomes NaN.
// Only the integer given for the float field rightGazeY is taken.
TEST(GazeStreamDecode, FieldsOfTheWrongTypeStayZero) {
    // {frameCount: -1, reportId: "200", leftGazeX: "x", leftTracked: 256,
    //  rightAux1: 65536, trigger: true, 7: 1, hostTime: "now",
    //  rightGazeY: 3 (an integer where a float goes: taken)}
    const Bytes map = bytes({0x89,
                             0xaa, 'f', 'r', 'a', 'm', 'e', 'C', 'o', 'u', 'n', 't', 0xff,
                             0xa8, 'r', 'e', 'p', 'o', 'r', 't', 'I', 'd', 0xa3, '2', '0', '0',
                             0xa9, 'l', 'e', 'f', 't', 'G', 'a', 'z', 'e', 'X', 0xa1, 'x',
                             0xab, 'l', 'e', 'f', 't', 'T', 'r', 'a', 'c', 'k', 'e', 'd', 0xcd, 0x01, 0x00,
                             0xa9, 'r', 'i', 'g', 'h', 't', 'A', 'u', 'x', '1', 0xce, 0x00, 0x01, 0x00, 0x00,
                             0xa7, 't', 'r', 'i', 'g', 'g', 'e', 'r', 0xc3,
                             0x07, 0x01,
                             0xa8, 'h', 'o', 's', 't', 'T', 'i', 'm', 'e', 0xa3, 'n', 'o', 'w',
                             0xaa, 'r', 'i', 'g', 'h', 't', 'G', 'a', 'z', 'e', 'Y', 0x03});
    T_RESULTS_STRUCT sample{};
    // A nonzero start value shows that decodeSample clears the whole record, not only the keys it
    // finds.
    sample.leftPupilX = 9;  // cleared: what the map lacks is zero
    double hostTime = 0;
    ASSERT_TRUE(gaze_stream::decodeSample(map.data(), map.size(), sample, hostTime));
    EXPECT_EQ(sample.frameCount, 0u);
    EXPECT_EQ(sample.reportId, 0u);
    EXPECT_EQ(sample.leftGazeX, 0.0f);
    EXPECT_EQ(sample.leftTracked, 0u);
    EXPECT_EQ(sample.rightAux1, 0u);
    EXPECT_EQ(sample.trigger, 0u);
    EXPECT_EQ(sample.leftPupilX, 0.0f);
    // A hostTime that is not a number gives NaN, not zero, so a missing time cannot pass for time
    // zero.
    EXPECT_TRUE(std::isnan(hostTime));
    EXPECT_EQ(sample.rightGazeY, 3.0f);
}

TEST(GazeStreamDecode, JsonOfAnEvent) {
    struct Case {
        const char *what;
        gaze_stream::Value value;
        const char *json;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"nil", std::monostate{}, "null"},
        {"true", true, "true"},
        {"a negative integer", int64_t{-5}, "-5"},
        {"the largest unsigned", std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
        {"a whole float", 50.0, "50"},
        {"a whole float below 1e17", 12345678901234.0, "12345678901234"},
        {"a float from 1e17", 1e17, "1e+17"},
        {"negative zero", -0.0, "-0"},
        {"a tenth", 0.1, "0.1"},
        {"a small float", -2.5e-300, "-2.5e-300"},
        {"NaN", std::nan(""), "null"},
        {"infinity", -inf, "null"},
        {"a string to escape", std::string("a\"b\\c\nd\x01"), R"("a\"b\\c\u000ad\u0001")"},
        {"floats", std::vector<double>{1, 0.5, std::nan("")}, "[1,0.5,null]"},
        {"points", gaze_stream::Points{{{-1, 2.25}, {0, 0}}}, "[[-1,2.25],[0,0]]"},
    };
    for (const Case &c : cases) {
        Bytes event;
        gaze_stream::encodeEvent("k", 0, std::nullopt, {{"v", c.value}}, event);
        EXPECT_EQ(gaze_stream::toJson(event.data(), event.size()),
                  std::string(R"({"event":"k","hostTime":0,"frameCount":null,"v":)") + c.json + "}")
            << c.what;
    }
}

// These cases cover payloads that the encoders do not produce, yet toJson still renders as valid
// JSON. Binary becomes a hex string, and a non-string key becomes the empty key. A float32 is
// printed in the shortest digits that read back as the same float32.
TEST(GazeStreamDecode, JsonOfWhatTheStreamNeverSends) {
    struct Case {
        const char *what;
        Bytes payload;
        const char *json;
    };
    const Case cases[] = {
        {"binary as hex", bytes({0xc4, 0x02, 0xab, 0x01}), R"("ab01")"},
        {"a key that is no string", bytes({0x81, 0x01, 0x02}), R"({"":2})"},
        {"a float32 in its shortest digits", bytes({0xca, 0x3e, 0xaa, 0xaa, 0xab}), "0.33333334"},
        // Strings stay valid JSON: what is no UTF-8 becomes U+FFFD.
        {"UTF-8 of 2, 3 and 4 bytes", bytes({0xab, 0xc3, 0xa9, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80, 0x22, 0x0a}),
         "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\\\"\\u000a\""},
        {"a stray continuation byte and a lead byte never used", bytes({0xa3, 0x41, 0x80, 0xff}), R"("A\ufffd\ufffd")"},
        {"a sequence cut short at the end", bytes({0xa2, 0x41, 0xe2}), R"("A\ufffd")"},
        {"a sequence cut short by an ASCII byte", bytes({0xa3, 0xe2, 0x82, 0x41}), R"("\ufffd\ufffdA")"},
        {"an overlong slash", bytes({0xa2, 0xc0, 0xaf}), R"("\ufffd\ufffd")"},
        {"an overlong three-byte form", bytes({0xa3, 0xe0, 0x80, 0xaf}), R"("\ufffd\ufffd\ufffd")"},
        {"a surrogate", bytes({0xa3, 0xed, 0xa0, 0x80}), R"("\ufffd\ufffd\ufffd")"},
        {"past U+10FFFF", bytes({0xa4, 0xf4, 0x90, 0x80, 0x80}), R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"a key that is no UTF-8", bytes({0x81, 0xa1, 0xff, 0x01}), R"({"\ufffd":1})"},
    };
    // Per these cases, each byte that cannot begin or continue a valid UTF-8 sequence becomes one
    // U+FFFD. For example, the cut sequence e2 82 before 'A' yields two replacements, and an
    // overlong, surrogate or out-of-range sequence yields one per byte.
    for (const Case &c : cases) EXPECT_EQ(gaze_stream::toJson(c.payload.data(), c.payload.size()), c.json) << c.what;
}

}  // namespace
