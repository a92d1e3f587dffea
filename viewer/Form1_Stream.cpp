// The live stream: every sample the tick takes and the window's events, for
// experiment programs on the same machine while the viewer holds the
// tracker. Publishing never blocks: a subscriber that does not keep up
// loses messages, the window nothing.
#include <QLabel>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "Form1.h"

void Form1::openStream()
{
    const gaze_stream::Endpoint where =
        gaze_stream::chooseEndpoint(std::getenv("OCUVIA_STREAM"), std::getenv("XDG_RUNTIME_DIR"));
    if (!where.problem.empty())
        std::fprintf(stderr, "OcuviaViewer: no live stream: %s\n", where.problem.c_str());
    if (where.off)
        return;
    std::string error;
    stream = gaze_stream::Publisher::open(where.address, error);
    if (!stream) {
        std::fprintf(stderr, "OcuviaViewer: no live stream: %s\n", error.c_str());
        return;
    }
    std::printf("OcuviaViewer: streaming samples and events on %s\n", stream->endpoint().c_str());
    std::fflush(stdout);
}

void Form1::publishEvent(std::string_view kind, gaze_stream::Fields fields)
{
    if (stream)
        stream->event(kind, gaze_stream::hostNow(), lastFrameTaken, fields);
}

gaze_stream::Fields Form1::trackerIdentity() const
{
    std::array<wchar_t, 256> serial{};
    std::string serialText;
    if (dvoOcuviaGetSerialNumber(serial.data()) == 0)
        serialText = QString::fromWCharArray(serial.data()).toStdString();
    return {{"model", int64_t{connectedOcuvia}},
            {"modelName", main_window::modelName(connectedOcuvia).toStdString()},
            {"serial", serialText},
            {"firmwareVersion", int64_t{firmwareVersion}},
            {"firmwareBuild", firmwareBuildDateTime.toStdString()}};
}

void Form1::publishTrackerState(bool attached, const char *lostReason)
{
    if (!stream || (!attached && !streamSaysAttached))
        return;
    if (!attached) {
        gaze_stream::Fields fields = streamedIdentity;
        fields.emplace_back("reason", std::string(lostReason));
        streamSaysAttached = false;
        publishEvent("tracker_lost", std::move(fields));
        return;
    }
    // Attached again after a reconnect: told again, as the tracker may be
    // another one.
    streamedIdentity = trackerIdentity();
    streamSaysAttached = true;
    gaze_stream::Fields fields = streamedIdentity;
    fields.emplace_back("dataType", std::string(isUsingCalibrated ? "calibrated" : "raw"));
    publishEvent("tracker_attached", std::move(fields));
}
