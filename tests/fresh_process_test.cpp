// A process that has never opened a tracker: the caches hold their
// load-time values, and every device call finds no tracker.
#include <gtest/gtest.h>

#include "ocuvia.h"
#include "ocuvia_sim.h"

TEST(FreshProcess, NothingIsKnownBeforeTheFirstOpen) {
    ocuvia_sim::resetScripted();
    ocuvia_sim::VirtualTracker &tracker = ocuvia_sim::addTracker();

    uint16_t version = 0xFFFF;
    EXPECT_EQ(dvoOcuviaGetFirmwareVersion(&version), OCUVIA_OK);
    EXPECT_EQ(version, 0);
    char text[32] = {};
    char *buffer = text;
    EXPECT_EQ(dvoOcuviaGetFirmwareBuildDateTime(&buffer, sizeof text), OCUVIA_OK);
    EXPECT_STREQ(text, "Build date not supported");

    T_RESULTS_STRUCT sample;
    int32_t value = 0;
    wchar_t serial[255];
    EXPECT_EQ(dvoOcuviaGetResult(&sample), OCUVIA_ERR_NO_DEVICE);
    EXPECT_EQ(dvoOcuviaSetParam(OCUVIA_PARAM_SRG, 1), OCUVIA_ERR_NO_DEVICE);
    EXPECT_EQ(dvoOcuviaGetParam(OCUVIA_PARAM_SRG, &value), OCUVIA_ERR_NO_DEVICE);
    EXPECT_EQ(dvoOcuviaGetSerialNumber(serial), -1);
    EXPECT_EQ(dvoOcuviaHidClose(), OCUVIA_OK);
    EXPECT_TRUE(tracker.written().empty());
    EXPECT_EQ(ocuvia_sim::openHandles(), 0);
}
