// Opening and closing the tracker, what the library prints while it looks
// for one, and the cached firmware information.
#include <cstring>

#include "tracker_fixture.h"

using namespace ocuvia_sim;

namespace {

using ConnectionTest = TrackerTest;

// Builds the block the library prints for each HID device it lists: vendor and product ids in hex,
// path, serial, manufacturer and product, each under a fixed label and padding, then a blank line.
std::string deviceFound(const char *type, const char *path, const char *serial, const char *manufacturer,
                        const char *product) {
    return std::string("Device Found\n  type: ") + type + "\n  path: " + path + "\n  serial_number: " + serial +
           "\n  Manufacturer: " + manufacturer + "\n  Product:      " + product + "\n\n";
}

// The buffer is filled with 'x' beforehand, so any byte the library leaves unwritten shows up in
// the returned text.
std::string buildText() {
    char text[32];
    char *buffer = text;
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(dvoOcuviaGetFirmwareBuildDateTime(&buffer, sizeof text), OCUVIA_OK);
    return text;
}

// Starts from a sentinel, so an output the library never wrote is told apart from version 0.
uint16_t firmwareVersion() {
    uint16_t version = 0xBEEF;
    EXPECT_EQ(dvoOcuviaGetFirmwareVersion(&version), OCUVIA_OK);
    return version;
}

TEST_F(ConnectionTest, NoHidDevicesOpensNothingAndPrintsNothing) {
    const auto [model, output] = initCapturingStdout();
    EXPECT_EQ(model, OCUVIA_MODEL_NONE);
    EXPECT_EQ(output, "");
    EXPECT_EQ(openHandles(), 0);
}

// The second device shares the trackers' vendor id 0861, but its product id 3413 is not opened;
// both devices are still listed in the printed output.
TEST_F(ConnectionTest, ForeignDevicesAreListedButNotOpened) {
    addForeignDevice(0x046d, 0xc52b, "/dev/hidraw3", L"Logitech", L"Receiver", L"");
    addForeignDevice(0x0861, 0x3413, "/dev/hidraw4", L"Ocuvia", L"Not a tracker", L"77");
    const auto [model, output] = initCapturingStdout();
    EXPECT_EQ(model, OCUVIA_MODEL_NONE);
    EXPECT_EQ(output, deviceFound("046d c52b", "/dev/hidraw3", "", "Logitech", "Receiver") +
                          deviceFound("0861 3413", "/dev/hidraw4", "77", "Ocuvia", "Not a tracker"));
    EXPECT_EQ(openHandles(), 0);
}

// With the last flag set, the device's strings are absent, and each of them prints as "(null)",
// the way printf shows a null string.
TEST_F(ConnectionTest, MissingDeviceStringsPrintAsPrintfShowsThem) {
    addForeignDevice(0x046d, 0xc52b, "", L"", L"", L"", true);
    EXPECT_EQ(initCapturingStdout().second, deviceFound("046d c52b", "(null)", "(null)", "(null)", "(null)"));
}

// Every device is listed first, then the chosen tracker's three strings. Two writes follow:
// message 400, the firmware query, then 104, the same message as ResultsRaw, which leaves the
// tracker's results type at 0. Model 2 lists as product 3411 and opens as OCUVIA_MODEL_PRISM.
TEST_F(ConnectionTest, OpenSequencePrintsDevicesAndStringsThenQueriesFirmwareAndAsksForRawReports) {
    addForeignDevice(0x1234, 0x0001, "/dev/hidraw0", L"Acme", L"Keyboard", L"K1");
    TrackerOptions options;
    options.model = 2;
    options.serial = L"SN-42";
    options.path = "/dev/hidraw7";
    VirtualTracker &tracker = addTracker(options);

    const auto [model, output] = initCapturingStdout();

    EXPECT_EQ(model, OCUVIA_MODEL_PRISM);
    EXPECT_EQ(output, deviceFound("1234 0001", "/dev/hidraw0", "K1", "Acme", "Keyboard") +
                          deviceFound("0861 3411", "/dev/hidraw7", "SN-42", "Ocuvia", "Ocuvia Prism") +
                          "Manufacturer String: Ocuvia\nProduct String: Ocuvia Prism\nSerial Number String: SN-42\n");
    ASSERT_EQ(tracker.written().size(), 2u);
    for (const WrittenMessage &w : tracker.written()) {
        ASSERT_EQ(w.bytes.size(), 65u);
        EXPECT_EQ(w.bytes[0], 0) << "report number";
    }
    EXPECT_EQ(tracker.message(0), messageBytes(400));
    EXPECT_EQ(tracker.message(1), messageBytes(104));
    EXPECT_EQ(tracker.resultsType(), 0);
    EXPECT_EQ(openHandles(), 1);
}

// resetScripted clears the device list between rounds, so each open sees only the tracker of that
// round's model, and the value returned equals the model.
TEST_F(ConnectionTest, EachModelIsToldByItsProductId) {
    for (int model : {1, 2, 3}) {
        resetScripted();
        TrackerOptions options;
        options.model = model;
        addTracker(options);
        EXPECT_EQ(initCapturingStdout().first, model);
        dvoOcuviaHidClose();
    }
}

// The Prism (3411) is listed before the Halo (3410), yet the Halo is opened and only it receives
// the two opening writes.
TEST_F(ConnectionTest, LowestProductIdWinsWhateverTheListingOrder) {
    TrackerOptions prism;
    prism.model = 2;
    VirtualTracker &second = addTracker(prism);
    VirtualTracker &first = addTracker({});
    EXPECT_EQ(initCapturingStdout().first, OCUVIA_MODEL_HALO);
    EXPECT_EQ(first.written().size(), 2u);
    EXPECT_TRUE(second.written().empty());
}

// The default tracker still appears in the listing; when its open fails, one error line follows
// and later device calls return OCUVIA_ERR_NO_DEVICE.
TEST_F(ConnectionTest, ListedTrackerThatWillNotOpenReportsNotFound) {
    addTracker({}).faults.openFails = true;
    const auto [model, output] = initCapturingStdout();
    EXPECT_EQ(model, OCUVIA_MODEL_NONE);
    EXPECT_EQ(output, deviceFound("0861 3410", "/dev/hidraw0", "OCV-SIM-0001", "Ocuvia", "Ocuvia Halo") +
                          "HIDAPI: ERROR - Ocuvia not found!\n");
    EXPECT_EQ(dvoOcuviaSetParam(OCUVIA_PARAM_IPD, 1), OCUVIA_ERR_NO_DEVICE);
}

// Failing string queries do not stop the open; the three labelled lines are printed with empty
// values.
TEST_F(ConnectionTest, FailingStringQueriesPrintEmptyStrings) {
    addTracker({}).faults.stringsFail = true;
    const auto [model, output] = initCapturingStdout();
    EXPECT_EQ(model, OCUVIA_MODEL_HALO);
    EXPECT_NE(output.find("Manufacturer String: \nProduct String: \nSerial Number String: \n"), std::string::npos);
}

// U+00C5 must print as C3 85 and U+773C as E7 9C BC; the literal is split so that the letter b is
// not read as part of the hex escape.
TEST_F(ConnectionTest, NonAsciiDeviceStringsPrintAsUtf8) {
    TrackerOptions options;
    options.manufacturer = L"Ocuvia \u00c5b";
    options.product = L"\u773c Halo";
    addTracker(options);
    const std::string output = initCapturingStdout().second;
    EXPECT_NE(output.find("Manufacturer String: Ocuvia \xc3\x85" "b\n"), std::string::npos);
    EXPECT_NE(output.find("Product String: \xe7\x9c\xbc Halo\n"), std::string::npos);
}

// answers decides whether the tracker replies to the firmware query, replyText is the text in its
// reply, and cached is what buildText must then return.
struct FirmwareCase {
    const char *name;
    bool answers;
    uint16_t version;
    std::string replyText;
    std::string cached;
};

class FirmwareInfoTest : public TrackerTest, public testing::WithParamInterface<FirmwareCase> {};

// A silent tracker leaves version 0 and the text "Not supported."; otherwise the text is kept up
// to 31 characters, so replies of 40 and 60 characters, with or without a NUL, are cut to 31.
TEST_P(FirmwareInfoTest, OpenCachesVersionAndBuildText) {
    const FirmwareCase &c = GetParam();
    TrackerOptions options;
    options.answersFirmwareQuery = c.answers;
    options.firmwareVersion = c.version;
    options.buildText = c.replyText;
    openTracker(options);
    EXPECT_EQ(firmwareVersion(), c.answers ? c.version : 0);
    EXPECT_EQ(buildText(), c.cached);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FirmwareInfoTest,
    testing::Values(FirmwareCase{"Ordinary", true, 0x6606, "Dec  1 2026 09:30:00", "Dec  1 2026 09:30:00"},
                    FirmwareCase{"Old", true, 26117, "Jan 5 2019", "Jan 5 2019"},
                    FirmwareCase{"ThirtyOneCharacters", true, 1, std::string(31, 'a'), std::string(31, 'a')},
                    FirmwareCase{"LongTextIsCut", true, 2, std::string(40, 'b') + '\0', std::string(31, 'b')},
                    FirmwareCase{"NoNulInReply", true, 3, std::string(60, 'c'), std::string(31, 'c')},
                    FirmwareCase{"EmptyText", true, 4, "", ""},
                    FirmwareCase{"Silent", false, 0x6606, "ignored", "Not supported."}),
    [](const auto &test) { return std::string(test.param.name); });

// The cached version and text outlive a close and a later open that finds no tracker.
TEST_F(ConnectionTest, FirmwareCacheSurvivesCloseAndFailedOpens) {
    TrackerOptions options;
    options.firmwareVersion = 0x1234;
    options.buildText = "first";
    openTracker(options);
    dvoOcuviaHidClose();
    EXPECT_EQ(firmwareVersion(), 0x1234);
    resetScripted();
    EXPECT_EQ(initCapturingStdout().first, OCUVIA_MODEL_NONE);
    EXPECT_EQ(firmwareVersion(), 0x1234);
    EXPECT_EQ(buildText(), "first");
}

// For size n, at most n-1 characters and a terminator are written: 12 holds all 11 characters, 11
// keeps 10, 5 keeps 4 and 1 leaves only the terminator. text[n] must still be '#'.
TEST_F(ConnectionTest, BuildTextIsCutToTheCallersBuffer) {
    TrackerOptions options;
    options.buildText = "Dec  1 2026";
    openTracker(options);
    struct Case {
        uint64_t size;
        std::string expected;
    };
    for (const Case &c : {Case{32, "Dec  1 2026"}, Case{12, "Dec  1 2026"}, Case{11, "Dec  1 202"},
                          Case{5, "Dec "}, Case{1, ""}}) {
        char text[40];
        std::memset(text, '#', sizeof text);
        char *buffer = text;
        EXPECT_EQ(dvoOcuviaGetFirmwareBuildDateTime(&buffer, c.size), OCUVIA_OK);
        EXPECT_EQ(std::string(text), c.expected) << "size " << c.size;
        EXPECT_EQ(text[c.size], '#') << "wrote past the buffer of size " << c.size;
    }
    // Size 0 writes nothing at all, yet still returns OCUVIA_OK.
    char untouched[4] = {'#', '#', '#', '\0'};
    char *buffer = untouched;
    EXPECT_EQ(dvoOcuviaGetFirmwareBuildDateTime(&buffer, 0), OCUVIA_OK);
    EXPECT_STREQ(untouched, "###");
}

// Every null output is refused with OCUVIA_ERR_BAD_ARGUMENT except by GetSerialNumber, which
// returns -1; none of these calls writes to the tracker.
TEST_F(ConnectionTest, NullOutputsAreRefusedWithoutTouchingTheDevice) {
    VirtualTracker &tracker = openTracker();
    char *nullText = nullptr;
    EXPECT_EQ(dvoOcuviaGetFirmwareBuildDateTime(nullptr, 32), OCUVIA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dvoOcuviaGetFirmwareBuildDateTime(&nullText, 32), OCUVIA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dvoOcuviaGetFirmwareVersion(nullptr), OCUVIA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dvoOcuviaGetParam(OCUVIA_PARAM_IPD, nullptr), OCUVIA_ERR_BAD_ARGUMENT);
    bool flag = false;
    EXPECT_EQ(dvoOcuviaGetTracking(&flag, nullptr), OCUVIA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dvoOcuviaGetTracking(nullptr, &flag), OCUVIA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dvoOcuviaGetResult(nullptr), OCUVIA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(dvoOcuviaGetSerialNumber(nullptr), -1);
    EXPECT_TRUE(tracker.written().empty());
}

// After a close, even an invalid results type gets OCUVIA_ERR_NO_DEVICE rather than -200, so the
// device check comes first. Every output stays as it was, and a second close returns OCUVIA_OK.
TEST_F(ConnectionTest, DeviceFunctionsWithoutTrackerReportNoDevice) {
    VirtualTracker &tracker = openTracker();
    dvoOcuviaHidClose();
    EXPECT_EQ(openHandles(), 0);
    int32_t value = 77;
    bool left = true, right = true;
    wchar_t serial[255] = L"keep";
    T_RESULTS_STRUCT sample;
    std::memset(&sample, 0xAB, sizeof sample);
    EXPECT_EQ(dvoOcuviaGetResult(&sample), OCUVIA_ERR_NO_DEVICE);
    EXPECT_EQ(dvoOcuviaSetResultsType(OCUVIA_RESULTS_RAW), OCUVIA_ERR_NO_DEVICE);
    EXPECT_EQ(dvoOcuviaSetResultsType(static_cast<OCUVIA_RESULTS_TYPE>(5)), OCUVIA_ERR_NO_DEVICE);
    EXPECT_EQ(dvoOcuviaSetParam(OCUVIA_PARAM_IPD, 3), OCUVIA_ERR_NO_DEVICE);
    EXPECT_EQ(dvoOcuviaGetParam(OCUVIA_PARAM_IPD, &value), OCUVIA_ERR_NO_DEVICE);
    EXPECT_EQ(dvoOcuviaSetTracking(true, true), OCUVIA_ERR_NO_DEVICE);
    EXPECT_EQ(dvoOcuviaGetTracking(&left, &right), OCUVIA_ERR_NO_DEVICE);
    EXPECT_EQ(dvoOcuviaGetSerialNumber(serial), -1);
    EXPECT_EQ(dvoOcuviaHidClose(), OCUVIA_OK);
    EXPECT_EQ(value, 77);
    EXPECT_TRUE(left && right);
    EXPECT_STREQ(serial, L"keep");
    EXPECT_EQ(reinterpret_cast<uint8_t *>(&sample)[0], 0xAB);
    EXPECT_TRUE(tracker.written().empty());
}

// Version numbers and SetScreenPixMM, with zero, two or four arguments, give the same answers
// whether or not a tracker is open.
TEST_F(ConnectionTest, VersionQueriesWorkWithAndWithoutTracker) {
    for (bool open : {false, true}) {
        if (open) openTracker();
        EXPECT_EQ(dvoOcuviaGetLibVersion(), 6);
        EXPECT_EQ(dvoOcuviaGetAbiVersion(), 1001);
        EXPECT_EQ(dvoOcuviaSetScreenPixMM(), 1);
        EXPECT_EQ(dvoOcuviaSetScreenPixMM(3.78, 3.78), 1);
        EXPECT_EQ(dvoOcuviaSetScreenPixMM(1920, 1080, 531.0, 299.0), 1);
    }
}

// Opening again while open leaves one handle, and the report still queued from before is gone.
TEST_F(ConnectionTest, ReopenClosesTheOldHandleAndEmptiesTheQueue) {
    VirtualTracker &tracker = openTracker();
    tracker.send(rawReport(1, {}, {}));
    tracker.send(rawReport(2, {}, {}));
    T_RESULTS_STRUCT sample;
    ASSERT_EQ(dvoOcuviaGetResult(&sample), 1);  // one left in the queue
    EXPECT_EQ(initCapturingStdout().first, OCUVIA_MODEL_HALO);
    EXPECT_EQ(openHandles(), 1);
    EXPECT_EQ(dvoOcuviaGetResult(&sample), OCUVIA_ERR_NO_DATA);
}

// While closed, the queued report is unreachable, reported as no device rather than no data, and
// the next open empties the queue.
TEST_F(ConnectionTest, CloseKeepsTheQueueOutOfReachUntilTheNextOpenEmptiesIt) {
    VirtualTracker &tracker = openTracker();
    tracker.send(rawReport(1, {}, {}));
    tracker.send(rawReport(2, {}, {}));
    T_RESULTS_STRUCT sample;
    ASSERT_EQ(dvoOcuviaGetResult(&sample), 1);
    EXPECT_EQ(dvoOcuviaHidClose(), OCUVIA_OK);
    EXPECT_EQ(dvoOcuviaGetResult(&sample), OCUVIA_ERR_NO_DEVICE);
    EXPECT_EQ(initCapturingStdout().first, OCUVIA_MODEL_HALO);
    EXPECT_EQ(dvoOcuviaGetResult(&sample), OCUVIA_ERR_NO_DATA);
}

// A successful serial read returns 0 and writes nothing to the tracker; a failing string query
// returns -1.
TEST_F(ConnectionTest, SerialNumberIsReadFromTheDevice) {
    TrackerOptions options;
    options.serial = L"OCV-0042";
    VirtualTracker &tracker = openTracker(options);
    wchar_t serial[255];
    EXPECT_EQ(dvoOcuviaGetSerialNumber(serial), 0);
    EXPECT_STREQ(serial, L"OCV-0042");
    EXPECT_TRUE(tracker.written().empty());
    tracker.faults.stringsFail = true;
    EXPECT_EQ(dvoOcuviaGetSerialNumber(serial), -1);
}

// The unplugged tracker is not even listed, since the output is empty, and the old handle is
// closed.
TEST_F(ConnectionTest, UnpluggedTrackerIsGoneAtTheNextOpen) {
    VirtualTracker &tracker = openTracker();
    tracker.unplug();
    EXPECT_EQ(initCapturingStdout(), std::make_pair(int32_t{OCUVIA_MODEL_NONE}, std::string()));
    EXPECT_EQ(openHandles(), 0);
}

}  // namespace
