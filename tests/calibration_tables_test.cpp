// The tracker's calibration tables: the blocks and requests on the wire,
// round trips on every model, the read-back verification and its codes, the
// Vista model's mirrored upload, and the pauses of an upload.
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tracker_fixture.h"

using namespace ocuvia_sim;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

using CalibrationTablesTest = TrackerTest;
using Matrix = std::array<double, 16>;

// Mostly values float32 cannot hold exactly, of both signs and several
// magnitudes, a subnormal float32 among them.
constexpr Matrix kMatrix = {0.1,  -1.0 / 3, 3.14159265358979, 1e-40, 123456789.123, -2.5, 1.0,  1e30,
                            -0.7, 42.42,    1e-3,             -1e5 / 7, 0.0,       2.0 / 3, -12.125, 7.77};
constexpr Matrix kOtherMatrix = {5.5, 0.2, -0.3, 4.25, 1e6 / 3, -9.0, 0.05, -1e-5,
                                 2.2, -8.8, 16.0, 0.4,  -3.3,    1e-20, 6.6, -0.01};
constexpr double kRpc = 138.76;
constexpr float kRpcOnWire = 138.0f;
// What outputs hold when a call must not write them.
constexpr double kUntouched = -7.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TrackerOptions ofModel(int number) {
    TrackerOptions options;
    options.model = number;
    return options;
}

Matrix narrowed(const Matrix &m) {
    Matrix out{};
    for (size_t k = 0; k < m.size(); ++k) out[k] = static_cast<float>(m[k]);
    return out;
}

void putF32(Bytes &message, size_t offset, float value) {
    const auto bits = std::bit_cast<uint32_t>(value);
    for (size_t i = 0; i < 4; ++i) message.at(offset + i) = static_cast<uint8_t>(bits >> (8 * i));
}

uint16_t firstTable(int32_t eye) { return eye == EYE_RIGHT ? 4 : 1; }

// The 301 block of one table: A11..A42 from offset 8 in an eye's first
// table, A43 and A44 at 4 and 8 in its second, RPC at 16 in its third.
Bytes tableBlock(uint16_t table, const Matrix &m, float rpc) {
    Bytes block = messageBytes(301, {{2, static_cast<uint8_t>(table)}});
    switch ((table - 1) % 3) {
        case 0:
            for (size_t k = 0; k < 14; ++k) putF32(block, 8 + 4 * k, static_cast<float>(m[k]));
            break;
        case 1:
            putF32(block, 4, static_cast<float>(m[14]));
            putF32(block, 8, static_cast<float>(m[15]));
            break;
        default: putF32(block, 16, rpc); break;
    }
    return block;
}

std::vector<Bytes> eyeBlocks(uint16_t base, const Matrix &m, float rpc) {
    return {tableBlock(base, m, rpc), tableBlock(static_cast<uint16_t>(base + 1), m, rpc),
            tableBlock(static_cast<uint16_t>(base + 2), m, rpc)};
}

Bytes tableRequest(uint16_t table) { return messageBytes(401, {{2, static_cast<uint8_t>(table)}}); }

// The messages of one upload: three blocks, then three read requests.
void appendUpload(std::vector<Bytes> &messages, uint16_t base, const Matrix &m) {
    for (const Bytes &block : eyeBlocks(base, m, kRpcOnWire)) messages.push_back(block);
    for (uint16_t t = base; t < base + 3; ++t) messages.push_back(tableRequest(t));
}

std::vector<Bytes> writtenMessages(const VirtualTracker &tracker) {
    std::vector<Bytes> messages;
    for (size_t i = 0; i < tracker.written().size(); ++i) messages.push_back(tracker.message(i));
    return messages;
}

std::vector<Bytes> writtenBlocks(const VirtualTracker &tracker) {
    std::vector<Bytes> blocks;
    for (const Bytes &message : writtenMessages(tracker))
        if (message[0] == (301 & 0xFF) && message[1] == (301 >> 8)) blocks.push_back(message);
    return blocks;
}

Bytes stored(const VirtualTracker &tracker, uint16_t table) {
    const Report *report = tracker.calibrationTable(table);
    return report == nullptr ? Bytes{} : Bytes(report->begin(), report->end());
}

// Makes the tracker answer table requests with these blocks instead of what
// it stored. Scripted reads come ahead of its own replies; they run in
// rounds of one empty read followed by every block. A pause reads only up
// to an empty read, so whenever an upload's pauses end the next read is a
// round's first block, and the read-back meets every block.
void answerTablesWith(VirtualTracker &tracker, const std::vector<Bytes> &blocks) {
    constexpr int kRounds = 2000;  // far more than an upload's pauses and waits use up
    for (int round = 0; round < kRounds; ++round) {
        tracker.scriptRead(0);
        for (const Bytes &block : blocks) tracker.scriptRead(64, block);
    }
}

// --- the wire -------------------------------------------------------------

struct WireCase {
    const char *name;
    int model;
    int32_t eye;
    uint16_t base;
};

class CalibrationWireTest : public TrackerTest, public testing::WithParamInterface<WireCase> {};

TEST_P(CalibrationWireTest, UploadWritesThreeBlocksThenReadsThemBackAndGetOnlyReads) {
    const WireCase &c = GetParam();
    VirtualTracker &tracker = openTracker(ofModel(c.model));
    const auto eye = static_cast<T_EYE>(c.eye);
    ASSERT_EQ(dvoOcuviaSetCalibrationSingle(eye, kMatrix.data(), kRpc), OCUVIA_OK);
    std::vector<Bytes> expected;
    appendUpload(expected, c.base, kMatrix);
    EXPECT_EQ(writtenMessages(tracker), expected);
    for (const WrittenMessage &frame : tracker.written()) {
        ASSERT_EQ(frame.bytes.size(), 65u);
        EXPECT_EQ(frame.bytes[0], 0) << "report number";
    }

    tracker.clearWritten();
    double matrix[16];
    double rpc = 0;
    ASSERT_EQ(dvoOcuviaGetCalibration(eye, matrix, &rpc), OCUVIA_OK);
    EXPECT_EQ(writtenMessages(tracker),
              (std::vector<Bytes>{tableRequest(c.base), tableRequest(static_cast<uint16_t>(c.base + 1)),
                                  tableRequest(static_cast<uint16_t>(c.base + 2))}));
}

INSTANTIATE_TEST_SUITE_P(Eyes, CalibrationWireTest,
                         testing::Values(WireCase{"HaloLeft", 1, EYE_LEFT, 1}, WireCase{"HaloRight", 1, EYE_RIGHT, 4},
                                         WireCase{"PrismEyeSevenIsLeft", 2, 7, 1},
                                         WireCase{"PrismNegativeEyeIsLeft", 2, -1, 1},
                                         WireCase{"VistaRightIsNotMirrored", 3, EYE_RIGHT, 4}),
                         [](const auto &test) { return std::string(test.param.name); });

// Anchors the block layout above to literal bytes: little-endian IEEE
// float32 in the places the tracker reads them.
TEST_F(CalibrationTablesTest, MatrixTravelsAsLittleEndianFloat32) {
    VirtualTracker &tracker = openTracker();
    Matrix m{};
    m[0] = 1.0;    // A11, first table offset 8
    m[13] = -2.5;  // A42, first table offset 60
    m[14] = 0.1;   // A43, second table offset 4
    m[15] = 1.0;   // A44, second table offset 8
    ASSERT_EQ(dvoOcuviaSetCalibrationSingle(EYE_LEFT, m.data(), kRpc), OCUVIA_OK);
    EXPECT_EQ(tracker.message(0), messageBytes(301, {{2, 1}, {10, 0x80}, {11, 0x3F}, {62, 0x20}, {63, 0xC0}}));
    EXPECT_EQ(tracker.message(1),
              messageBytes(301, {{2, 2}, {4, 0xCD}, {5, 0xCC}, {6, 0xCC}, {7, 0x3D}, {10, 0x80}, {11, 0x3F}}));
    EXPECT_EQ(tracker.message(2), messageBytes(301, {{2, 3}, {18, 0x0A}, {19, 0x43}}));
}

// RPC travels as a whole number, cut toward zero; the read-back compares
// against that whole number, so the upload succeeds.
struct RpcCase {
    const char *name;
    double rpc;
    double readBack;
    std::array<uint8_t, 4> wire;
};

class CalibrationRpcTest : public TrackerTest, public testing::WithParamInterface<RpcCase> {};

TEST_P(CalibrationRpcTest, TravelsTruncatedAndReadsBackAsTheWholeNumber) {
    const RpcCase &c = GetParam();
    VirtualTracker &tracker = openTracker();
    ASSERT_EQ(dvoOcuviaSetCalibrationSingle(EYE_LEFT, kMatrix.data(), c.rpc), OCUVIA_OK);
    const Bytes block = tracker.message(2);
    EXPECT_EQ(Bytes(block.begin() + 16, block.begin() + 20), Bytes(c.wire.begin(), c.wire.end()));
    double matrix[16];
    double rpc = 0;
    ASSERT_EQ(dvoOcuviaGetCalibration(EYE_LEFT, matrix, &rpc), OCUVIA_OK);
    EXPECT_EQ(rpc, c.readBack);
}

INSTANTIATE_TEST_SUITE_P(
    Values, CalibrationRpcTest,
    testing::Values(RpcCase{"Fraction", 138.76, 138.0, {0x00, 0x00, 0x0A, 0x43}},
                    RpcCase{"NegativeTowardZero", -138.76, -138.0, {0x00, 0x00, 0x0A, 0xC3}},
                    RpcCase{"BelowOne", 0.99, 0.0, {0x00, 0x00, 0x00, 0x00}},
                    // Beyond any 32-bit integer: still the whole number, not
                    // whatever an integer conversion would make of it.
                    RpcCase{"BeyondInt32", 4e9 + 0.7, 4e9, {0x28, 0x6B, 0x6E, 0x4F}}),
    [](const auto &test) { return std::string(test.param.name); });

// --- round trips ------------------------------------------------------------

class CalibrationRoundTripTest : public TrackerTest, public testing::WithParamInterface<int> {};

TEST_P(CalibrationRoundTripTest, GetAfterSetGivesTheFloat32Values) {
    openTracker(ofModel(GetParam()));
    ASSERT_NE(narrowed(kMatrix), kMatrix) << "the matrix must hold values float32 cannot";
    const struct {
        T_EYE eye;
        const Matrix &matrix;
    } uploads[] = {{EYE_RIGHT, kOtherMatrix}, {EYE_LEFT, kMatrix}};
    for (const auto &upload : uploads) {
        SCOPED_TRACE(upload.eye);
        ASSERT_EQ(dvoOcuviaSetCalibrationSingle(upload.eye, upload.matrix.data(), kRpc), OCUVIA_OK);
        Matrix matrix{};
        double rpc = 0;
        ASSERT_EQ(dvoOcuviaGetCalibration(upload.eye, matrix.data(), &rpc), OCUVIA_OK);
        EXPECT_EQ(matrix, narrowed(upload.matrix));
        EXPECT_EQ(rpc, 138.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, CalibrationRoundTripTest, testing::Values(1, 2, 3),
                         [](const auto &test) { return std::string(modelName(test.param)); });

// --- verification -----------------------------------------------------------

// The tracker answers with `stored` (and storedRpc) where the upload sent
// `sent` (and sentRpc).
struct VerifyCase {
    std::string name;
    T_EYE eye;
    Matrix sent;
    double sentRpc;
    Matrix stored;
    float storedRpc;
    int32_t expected;
};

class CalibrationVerifyTest : public TrackerTest, public testing::WithParamInterface<VerifyCase> {};

TEST_P(CalibrationVerifyTest, ReadBackIsComparedAsFloat32) {
    const VerifyCase &c = GetParam();
    VirtualTracker &tracker = openTracker();
    answerTablesWith(tracker, eyeBlocks(firstTable(c.eye), c.stored, c.storedRpc));
    EXPECT_EQ(dvoOcuviaSetCalibrationSingle(c.eye, c.sent.data(), c.sentRpc), c.expected);
}

// The next float32 above the value's own.
double nextFloat(double value) {
    return std::nextafter(static_cast<float>(value), std::numeric_limits<float>::infinity());
}

std::vector<VerifyCase> verifyCases() {
    std::vector<VerifyCase> cases;
    const auto add = [&](std::string name, T_EYE eye, const std::function<void(VerifyCase &)> &change,
                         int32_t expected) {
        VerifyCase c{std::move(name), eye, kMatrix, kRpc, kMatrix, kRpcOnWire, expected};
        change(c);
        cases.push_back(c);
    };
    for (size_t k = 0; k < 16; ++k)
        add("Element" + std::to_string(k) + "OneStepOff", EYE_LEFT,
            [k](VerifyCase &c) { c.stored[k] = nextFloat(c.stored[k]); }, -101 - static_cast<int32_t>(k));
    add("RightElement0", EYE_RIGHT, [](VerifyCase &c) { c.stored[0] = nextFloat(c.stored[0]); }, -101);
    add("RightElement15", EYE_RIGHT, [](VerifyCase &c) { c.stored[15] = nextFloat(c.stored[15]); }, -116);
    add("FirstDifferingElementWins", EYE_LEFT,
        [](VerifyCase &c) {
            c.stored[9] = nextFloat(c.stored[9]);
            c.stored[3] = nextFloat(c.stored[3]);
        },
        -104);
    add("StoredNaN", EYE_LEFT, [](VerifyCase &c) { c.stored[7] = kNaN; }, -108);
    // Both sides NaN: equal bit patterns still do not verify.
    add("SentNaN", EYE_LEFT,
        [](VerifyCase &c) {
            c.sent[14] = kNaN;
            c.stored[14] = kNaN;
        },
        -115);
    add("OverflowToInfinityVerifies", EYE_LEFT,
        [](VerifyCase &c) {
            c.sent[2] = 1e300;
            c.stored[2] = std::numeric_limits<double>::infinity();
        },
        OCUVIA_OK);
    add("RpcOneOff", EYE_LEFT, [](VerifyCase &c) { c.storedRpc = 139.0f; }, -100);
    add("RightRpcOneOff", EYE_RIGHT, [](VerifyCase &c) { c.storedRpc = 137.0f; }, -100);
    // The tracker holding the fraction means it was not sent as a whole number.
    add("RpcStoredWithItsFraction", EYE_LEFT, [](VerifyCase &c) { c.storedRpc = static_cast<float>(kRpc); }, -100);
    add("SentNaNRpc", EYE_LEFT,
        [](VerifyCase &c) {
            c.sentRpc = kNaN;
            c.storedRpc = std::numeric_limits<float>::quiet_NaN();
        },
        -100);
    add("ElementCheckedBeforeRpc", EYE_LEFT,
        [](VerifyCase &c) {
            c.stored[4] = nextFloat(c.stored[4]);
            c.storedRpc = 1.0f;
        },
        -105);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Codes, CalibrationVerifyTest, testing::ValuesIn(verifyCases()),
                         [](const auto &test) { return test.param.name; });

// A table that does not come back gives -(1 + table), from Get and from an
// upload alike; Get keeps what the earlier tables gave.
struct MissingCase {
    const char *name;
    T_EYE eye;
    size_t answered;  // of the eye's three tables, in order
    int32_t expected;
};

class CalibrationMissingTableTest : public TrackerTest, public testing::WithParamInterface<MissingCase> {};

TEST_P(CalibrationMissingTableTest, ReportsTheFirstTableThatDidNotArrive) {
    const MissingCase &c = GetParam();
    VirtualTracker &tracker = openTracker();
    tracker.faults.silent = true;
    std::vector<Bytes> blocks = eyeBlocks(firstTable(c.eye), kMatrix, kRpcOnWire);
    blocks.resize(c.answered);
    answerTablesWith(tracker, blocks);

    EXPECT_EQ(dvoOcuviaSetCalibrationSingle(c.eye, kMatrix.data(), kRpc), c.expected);

    Matrix matrix;
    matrix.fill(kUntouched);
    double rpc = kUntouched;
    EXPECT_EQ(dvoOcuviaGetCalibration(c.eye, matrix.data(), &rpc), c.expected);
    const size_t filled = c.answered == 0 ? 0 : c.answered == 1 ? 14 : 16;
    for (size_t k = 0; k < 16; ++k)
        EXPECT_EQ(matrix[k], k < filled ? static_cast<float>(kMatrix[k]) : kUntouched) << "element " << k;
    EXPECT_EQ(rpc, kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Tables, CalibrationMissingTableTest,
                         testing::Values(MissingCase{"Table1", EYE_LEFT, 0, -2}, MissingCase{"Table2", EYE_LEFT, 1, -3},
                                         MissingCase{"Table3", EYE_LEFT, 2, -4},
                                         MissingCase{"Table4", EYE_RIGHT, 0, -5},
                                         MissingCase{"Table5", EYE_RIGHT, 1, -6},
                                         MissingCase{"Table6", EYE_RIGHT, 2, -7}),
                         [](const auto &test) { return std::string(test.param.name); });

struct FaultCase {
    const char *name;
    std::function<void(VirtualTracker &)> fault;
};

class CalibrationFaultTest : public TrackerTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(CalibrationFaultTest, NoReplyFailsOnTheFirstTable) {
    VirtualTracker &tracker = openTracker();
    ASSERT_EQ(dvoOcuviaSetCalibrationSingle(EYE_LEFT, kMatrix.data(), kRpc), OCUVIA_OK);
    ASSERT_EQ(dvoOcuviaSetCalibrationSingle(EYE_RIGHT, kMatrix.data(), kRpc), OCUVIA_OK);
    GetParam().fault(tracker);
    for (T_EYE eye : {EYE_LEFT, EYE_RIGHT}) {
        Matrix matrix{};
        double rpc = 0;
        EXPECT_EQ(dvoOcuviaGetCalibration(eye, matrix.data(), &rpc), -(1 + firstTable(eye)));
        EXPECT_EQ(matrix, Matrix{});
        EXPECT_EQ(rpc, 0.0);
    }
    EXPECT_EQ(dvoOcuviaSetCalibrationSingle(EYE_RIGHT, kMatrix.data(), kRpc), -5);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CalibrationFaultTest,
    testing::Values(FaultCase{"Silent", [](VirtualTracker &device) { device.faults.silent = true; }},
                    FaultCase{"WrongKey", [](VirtualTracker &device) { device.faults.wrongKey = true; }},
                    FaultCase{"ReplyAfterHundredEmptyReads",
                              [](VirtualTracker &device) { device.faults.replyAfterEmptyReads = 100; }},
                    FaultCase{"FailingReads", [](VirtualTracker &device) { device.faults.failingReads = -1; }},
                    FaultCase{"Unplugged", [](VirtualTracker &device) { device.unplug(); }}),
    [](const auto &test) { return std::string(test.param.name); });

// --- the Vista model's mirrored upload ----------------------------------------

// The left tables answer truly; the right ones as the case says (or not at
// all), so the result shows whether the right eye's upload happened and
// whose result the caller got.
struct MirrorCase {
    const char *name;
    int model;
    int32_t eye;
    std::function<std::vector<Bytes>()> rightAnswers;
    bool mirrored;
    int32_t expected;
};

class CalibrationMirrorTest : public TrackerTest, public testing::WithParamInterface<MirrorCase> {};

TEST_P(CalibrationMirrorTest, LeftUploadOnVistaIsRepeatedForTheRightTables) {
    const MirrorCase &c = GetParam();
    VirtualTracker &tracker = openTracker(ofModel(c.model));
    tracker.faults.silent = true;
    std::vector<Bytes> answers = eyeBlocks(1, kMatrix, kRpcOnWire);
    for (const Bytes &block : c.rightAnswers()) answers.push_back(block);
    answerTablesWith(tracker, answers);

    EXPECT_EQ(dvoOcuviaSetCalibrationSingle(static_cast<T_EYE>(c.eye), kMatrix.data(), kRpc), c.expected);
    std::vector<Bytes> expected = eyeBlocks(1, kMatrix, kRpcOnWire);
    if (c.mirrored)
        for (const Bytes &block : eyeBlocks(4, kMatrix, kRpcOnWire)) expected.push_back(block);
    EXPECT_EQ(writtenBlocks(tracker), expected);
}

std::vector<Bytes> noAnswer() { return {}; }
std::vector<Bytes> trueRightAnswers() { return eyeBlocks(4, kMatrix, kRpcOnWire); }
std::vector<Bytes> rightA44OneStepOff() {
    Matrix m = kMatrix;
    m[15] = nextFloat(m[15]);
    return eyeBlocks(4, m, kRpcOnWire);
}

INSTANTIATE_TEST_SUITE_P(
    Models, CalibrationMirrorTest,
    testing::Values(MirrorCase{"VistaMirrorVerifies", 3, EYE_LEFT, trueRightAnswers, true, OCUVIA_OK},
                    MirrorCase{"VistaRightTablesSilent", 3, EYE_LEFT, noAnswer, true, -5},
                    MirrorCase{"VistaRightA44Differs", 3, EYE_LEFT, rightA44OneStepOff, true, -116},
                    MirrorCase{"VistaEyeSevenIsNotMirrored", 3, 7, noAnswer, false, OCUVIA_OK},
                    MirrorCase{"HaloIsNotMirrored", 1, EYE_LEFT, noAnswer, false, OCUVIA_OK},
                    MirrorCase{"PrismIsNotMirrored", 2, EYE_LEFT, noAnswer, false, OCUVIA_OK}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(CalibrationTablesTest, VistaLeftUploadLeavesBothEyesWithTheSameCalibration) {
    VirtualTracker &tracker = openTracker(ofModel(3));
    ASSERT_EQ(dvoOcuviaSetCalibrationSingle(EYE_LEFT, kMatrix.data(), kRpc), OCUVIA_OK);
    for (uint16_t table = 4; table <= 6; ++table) EXPECT_EQ(stored(tracker, table), tableBlock(table, kMatrix, kRpcOnWire));
    Matrix matrix{};
    double rpc = 0;
    ASSERT_EQ(dvoOcuviaGetCalibration(EYE_RIGHT, matrix.data(), &rpc), OCUVIA_OK);
    EXPECT_EQ(matrix, narrowed(kMatrix));
    EXPECT_EQ(rpc, 138.0);
}

// --- both eyes -----------------------------------------------------------------

class CalibrationDualTest : public TrackerTest, public testing::WithParamInterface<int> {};

TEST_P(CalibrationDualTest, UploadsLeftThenRight) {
    const int model = GetParam();
    VirtualTracker &tracker = openTracker(ofModel(model));
    ASSERT_EQ(dvoOcuviaSetCalibrationDual(kMatrix.data(), kOtherMatrix.data(), kRpc), OCUVIA_OK);
    std::vector<Bytes> expected;
    appendUpload(expected, 1, kMatrix);
    if (model == 3) appendUpload(expected, 4, kMatrix);  // the left upload's mirror
    appendUpload(expected, 4, kOtherMatrix);
    EXPECT_EQ(writtenMessages(tracker), expected);
    for (uint16_t table = 1; table <= 3; ++table) EXPECT_EQ(stored(tracker, table), tableBlock(table, kMatrix, kRpcOnWire));
    for (uint16_t table = 4; table <= 6; ++table)
        EXPECT_EQ(stored(tracker, table), tableBlock(table, kOtherMatrix, kRpcOnWire));
}

INSTANTIATE_TEST_SUITE_P(Models, CalibrationDualTest, testing::Values(1, 2, 3),
                         [](const auto &test) { return std::string(modelName(test.param)); });

// The result is the sum of both eyes' results, and the right eye is
// uploaded whatever became of the left.
struct DualSumCase {
    const char *name;
    const double *left;
    const double *right;
    bool silent;
    int32_t expected;
};

constexpr Matrix withNaNAt(size_t k) {
    Matrix m = kMatrix;
    m[k] = kNaN;
    return m;
}
constexpr Matrix kNaNAt2 = withNaNAt(2);
constexpr Matrix kNaNAt9 = withNaNAt(9);

class CalibrationDualSumTest : public TrackerTest, public testing::WithParamInterface<DualSumCase> {};

TEST_P(CalibrationDualSumTest, AddsBothResults) {
    const DualSumCase &c = GetParam();
    VirtualTracker &tracker = openTracker();
    tracker.faults.silent = c.silent;
    EXPECT_EQ(dvoOcuviaSetCalibrationDual(c.left, c.right, kRpc), c.expected);
    if (c.right != nullptr) {
        Matrix right;
        std::copy(c.right, c.right + 16, right.begin());
        EXPECT_EQ(stored(tracker, 4), tableBlock(4, right, kRpcOnWire));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sums, CalibrationDualSumTest,
    testing::Values(DualSumCase{"LeftFails", kNaNAt2.data(), kOtherMatrix.data(), false, -103},
                    DualSumCase{"RightFails", kMatrix.data(), kNaNAt9.data(), false, -110},
                    DualSumCase{"BothFail", kNaNAt2.data(), kNaNAt9.data(), false, -213},
                    DualSumCase{"SilentTracker", kMatrix.data(), kOtherMatrix.data(), true, -7},
                    DualSumCase{"NullLeft", nullptr, kOtherMatrix.data(), false, -200},
                    DualSumCase{"NullBoth", nullptr, nullptr, false, -400}),
    [](const auto &test) { return std::string(test.param.name); });

// --- arguments and the missing tracker --------------------------------------------

struct CallCase {
    const char *name;
    std::function<int32_t()> call;
    int32_t withoutTracker;
    bool nullArgument;  // then -200 with a tracker open, too
};

double scratchMatrix[16];
double scratchRpc;

class CalibrationCallTest : public TrackerTest, public testing::WithParamInterface<CallCase> {};

TEST_P(CalibrationCallTest, WritesNothingAndLeavesOutputsAlone) {
    const CallCase &c = GetParam();
    std::fill(std::begin(scratchMatrix), std::end(scratchMatrix), kUntouched);
    scratchRpc = kUntouched;
    VirtualTracker &tracker = openTracker();
    if (c.nullArgument) {
        EXPECT_EQ(c.call(), OCUVIA_ERR_BAD_ARGUMENT);
    }
    EXPECT_TRUE(tracker.written().empty());
    dvoOcuviaHidClose();
    EXPECT_EQ(c.call(), c.withoutTracker);
    EXPECT_TRUE(tracker.written().empty());
    for (double value : scratchMatrix) EXPECT_EQ(value, kUntouched);
    EXPECT_EQ(scratchRpc, kUntouched);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CalibrationCallTest,
    testing::Values(
        CallCase{"SetLeft", [] { return dvoOcuviaSetCalibrationSingle(EYE_LEFT, kMatrix.data(), kRpc); }, -100, false},
        CallCase{"SetRight", [] { return dvoOcuviaSetCalibrationSingle(EYE_RIGHT, kMatrix.data(), kRpc); }, -100,
                 false},
        CallCase{"SetNullMatrix", [] { return dvoOcuviaSetCalibrationSingle(EYE_LEFT, nullptr, kRpc); }, -100, true},
        CallCase{"Get", [] { return dvoOcuviaGetCalibration(EYE_LEFT, scratchMatrix, &scratchRpc); }, -100, false},
        CallCase{"GetNullMatrix", [] { return dvoOcuviaGetCalibration(EYE_LEFT, nullptr, &scratchRpc); }, -100, true},
        CallCase{"GetNullRpc", [] { return dvoOcuviaGetCalibration(EYE_RIGHT, scratchMatrix, nullptr); }, -100, true},
        // Each eye's upload gives -100: the sum.
        CallCase{"Dual", [] { return dvoOcuviaSetCalibrationDual(kMatrix.data(), kMatrix.data(), kRpc); }, -200,
                 false}),
    [](const auto &test) { return std::string(test.param.name); });

// --- pauses ------------------------------------------------------------------

// 50 ms after each table and 100 ms more after the last, without a write,
// but reading all along so that the tracker's stream cannot overflow the
// operating system's report buffer.
TEST_F(CalibrationTablesTest, UploadPausesWithoutWritingAndKeepsReading) {
    VirtualTracker &tracker = openTracker();
    tracker.logReads(true);
    ASSERT_EQ(dvoOcuviaSetCalibrationSingle(EYE_LEFT, kMatrix.data(), kRpc), OCUVIA_OK);
    const auto returned = steady_clock::now();
    const std::vector<WrittenMessage> &w = tracker.written();
    ASSERT_EQ(w.size(), 6u);
    EXPECT_GE(w[1].when - w[0].when, milliseconds(50));
    EXPECT_GE(w[2].when - w[1].when, milliseconds(50));
    EXPECT_GE(w[3].when - w[2].when, milliseconds(150)) << "the last table's pause and the 100 ms after it";
    EXPECT_GE(returned - w[0].when, milliseconds(250));

    // Each pause reads about once a millisecond; one that sleeps reads at
    // most at its end. Counting reads, rather than timing the gaps between
    // them, leaves room for a busy machine.
    const auto readsBetween = [&](steady_clock::time_point from, steady_clock::time_point to) {
        return std::count_if(tracker.reads().begin(), tracker.reads().end(),
                             [&](const ReadRecord &read) { return read.when > from && read.when < to; });
    };
    const struct {
        const char *pause;
        steady_clock::time_point from, to;
    } pauses[] = {
        {"after table 1", w[0].when, w[1].when},
        {"after table 2", w[1].when, w[2].when},
        {"after table 3", w[2].when, w[2].when + milliseconds(50)},
        {"the last 100 ms", w[2].when + milliseconds(50), w[3].when},
    };
    for (const auto &p : pauses) EXPECT_GE(readsBetween(p.from, p.to), 5) << p.pause;
}

TEST_F(CalibrationTablesTest, TrackingReportsDuringAnUploadAreQueued) {
    VirtualTracker &tracker = openTracker();
    // The tracker's usual rate: replies arrive among tracking reports.
    tracker.startStream(250);
    EXPECT_EQ(dvoOcuviaSetCalibrationSingle(EYE_RIGHT, kMatrix.data(), kRpc), OCUVIA_OK);
    tracker.stopStream();
    const std::vector<T_RESULTS_STRUCT> samples = drain();
    EXPECT_EQ(tracker.droppedReports(), 0u);
    ASSERT_EQ(samples.size(), tracker.reportsStreamed());
    EXPECT_GE(samples.size(), 60u);
    for (size_t i = 1; i < samples.size(); ++i)
        ASSERT_EQ(samples[i].frameCount, samples[i - 1].frameCount + 1) << "gap at sample " << i;
}

}  // namespace
