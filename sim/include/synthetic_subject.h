// A synthetic person in front of the virtual tracker: where they look, and
// what the tracker's camera sees of their eyes at any instant.
//
// The gaze moves in fixations joined by smooth saccades; the subject blinks
// every few seconds, the pupils widen and narrow slowly, and now and then the
// second glint of an eye is lost. The pupil-minus-glint vector is an affine
// function of the screen position, different for each eye, so a calibration
// has a real relation to recover.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace ocuvia_sim {

// One eye as the camera sees it (640 x 480 image, pixels). What the camera
// does not see (the pupil during a blink, a lost glint) reads as zero.
struct EyeView {
    bool pupilFound = false;  // false during a blink
    float pupilX = 0, pupilY = 0;
    float pupilWidth = 0, pupilHeight = 0;
    bool glint1Present = false, glint2Present = false;
    float glint1X = 0, glint1Y = 0, glint2X = 0, glint2Y = 0;
};

struct SubjectState {
    // Where the subject looks: display pixels from the display centre, x to
    // the right, y downward.
    double screenX = 0, screenY = 0;
    EyeView left, right;
    bool trigger = false;  // an occasional external trigger pulse
};

class __attribute__((visibility("default"))) SyntheticSubject {
public:
    explicit SyntheticSubject(uint64_t seed = 1);
    ~SyntheticSubject();
    SyntheticSubject(const SyntheticSubject &) = delete;
    SyntheticSubject &operator=(const SyntheticSubject &) = delete;

    // The subject t seconds after the start. Calls come with non-decreasing
    // t. The result depends only on the seed and t, not on how often the
    // subject was asked before; an earlier t replays from the start.
    SubjectState at(double t);

    // Tells the subject to hold its gaze on one display point (pixels from
    // the centre) with only fixational jitter, as during a calibration;
    // lookAnywhere() returns to free viewing. Replaying from an earlier t
    // keeps the instruction.
    void lookAt(double screenX, double screenY);
    void lookAnywhere();

    // The calibration that maps this subject's raw gaze vectors (pupil minus
    // the glints' mean, camera pixels) back to where it looks, in the model
    // the tracker uses: 16 doubles, row-major, with ex = gx / rpc and
    // ey = gy / rpc, rows 1 and 2 give display x and y, row 3 the viewing
    // distance. eye: 0 left, 1 right.
    static std::array<double, 16> groundTruthCalibration(int eye, double rpc, double viewingDistance);

    // The raw gaze vector that a calibration whose rows 1 and 2 do not use
    // ez (as the ground truth) maps to the display point (x, y).
    static std::array<double, 2> gazeVectorFor(const std::array<double, 16> &calibration, double rpc, double x,
                                               double y);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ocuvia_sim
