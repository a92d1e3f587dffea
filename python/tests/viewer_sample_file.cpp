// Writes a sample file as OcuviaViewer records one, through the viewer's own
// recording code: a raw stretch, then a calibrated one, with values the
// reader must give back exactly. The package's tests read it.
//   viewer_sample_file PATH
#include <cmath>
#include <cstdio>
#include <limits>

#include "sample_recording.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: viewer_sample_file PATH\n");
        return 2;
    }
    SampleRecordingFile file;
    if (!file.open(argv[1]))
        return 1;
    T_RESULTS_STRUCT sample{};
    file.appendHeader(false);
    for (uint64_t frame = 0; frame < 3; ++frame) {
        sample.frameCount = frame;
        sample.leftGazeX = 0.4375f * static_cast<float>(frame);
        sample.leftGazeY = -198.0625f;
        sample.rightGazeX = std::numeric_limits<float>::quiet_NaN();
        sample.rightGazeY = 1e-7f;
        sample.leftPupilWidth = 41.5f;
        sample.leftPupilHeight = 40.0f;
        sample.rightPupilWidth = 0.0f;
        sample.rightPupilHeight = 123456.7f;
        file.appendSample(sample, false);
    }
    file.appendHeader(true);
    sample.frameCount = std::numeric_limits<uint64_t>::max();
    sample.leftScreenX = -150.5f;
    sample.leftScreenY = std::numeric_limits<float>::infinity();
    sample.rightScreenX = -std::numeric_limits<float>::infinity();
    sample.rightScreenY = 3e38f;
    file.appendSample(sample, true);
    return file.close() ? 0 : 1;
}
