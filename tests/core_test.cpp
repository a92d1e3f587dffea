// The decoder's effect on the buffer it was given, which the exported
// functions cannot show.
#include <gtest/gtest.h>

#include "ocuvia_sim.h"
#include "samples.h"

namespace {

// Each status's glint count is the number of its bits 2 and 3 that are set, and that count
// replaces bits 4 to 7. For example, 0x00F8 has only bit 3 of those two set, so its count is 1 and
// it becomes 0x0008 | 0x0010 = 0x0018.
TEST(DecodeReport, GlintCountReplacesBitsFourToSevenOfEachStatusWord) {
    struct Case {
        uint16_t status, rewritten;
    };
    for (const Case &c : {Case{0x0000, 0x0000}, Case{0x0004, 0x0014}, Case{0x000C, 0x002C}, Case{0x00F8, 0x0018},
                          Case{0xAB0F, 0xAB2F}}) {
        ocuvia_sim::RawEyeBlock left, right;
        left.status = c.status;
        // Flipping bit 3 gives the right eye a different glint count from the left, so the two
        // words cannot be confused.
        right.status = static_cast<uint16_t>(c.status ^ 0x0008);
        ocuvia_sim::Report report = ocuvia_sim::rawReport(1, left, right);
        T_RESULTS_STRUCT sample{};
        ASSERT_TRUE(ocuvia::decodeReport(report.data(), sample));
        // Offset 16 holds the left eye's status and offset 40 the right eye's.
        EXPECT_EQ(ocuvia::readU16(report.data() + 16), c.rewritten) << std::hex << c.status;
        const uint16_t rightStatus = ocuvia::readU16(report.data() + 40);
        const int rightGlints = ((rightStatus >> 2) & 1) + ((rightStatus >> 3) & 1);
        EXPECT_EQ((rightStatus >> 4) & 0xF, rightGlints);
    }
}

TEST(DecodeReport, OtherMessagesAreNotTrackingReportsAndStayUntouched) {
    ocuvia_sim::Report report = ocuvia_sim::reportWithId(402, 0);
    report[16] = 0x0C;
    T_RESULTS_STRUCT sample{};
    EXPECT_FALSE(ocuvia::decodeReport(report.data(), sample));
    EXPECT_EQ(report[16], 0x0C);
    // The sample is not filled in either: its report id stays at the zero it started with.
    EXPECT_EQ(sample.reportId, 0);
}

}  // namespace
