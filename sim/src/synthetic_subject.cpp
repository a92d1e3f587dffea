#include "synthetic_subject.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace ocuvia_sim {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// --- gaze -------------------------------------------------------------------
constexpr double kFixationMin = 0.150, kFixationMax = 0.600;  // s
constexpr double kSaccadeMinAmplitude = 30, kSaccadeMaxAmplitude = 400;  // display px
// Duration grows linearly with amplitude, as the main sequence of real
// saccades does.
constexpr double kSaccadeMinDuration = 0.020, kSaccadeMaxDuration = 0.060;  // s
// Saccade targets stay inside this box; jitter adds a pixel or two, and the
// display edge is at 800 x 450.
constexpr double kTargetX = 770, kTargetY = 420;
// A target that would leave the box is mirrored back into it, which lands
// inside only while no saccade is longer than the box's half-height.
static_assert(kSaccadeMaxAmplitude <= kTargetX && kSaccadeMaxAmplitude <= kTargetY);

// --- blinks, lost glints, trigger (onset to onset, then duration) -----------
constexpr double kBlinkGapMin = 2.0, kBlinkGapMax = 6.0;
constexpr double kBlinkMin = 0.100, kBlinkMax = 0.200;
// The glints go while the lid covers the cornea, the middle of a blink.
constexpr double kBlinkGlintMargin = 0.2;  // fraction of the blink at either end
constexpr double kGlintLossGapMin = 5.0, kGlintLossGapMax = 20.0;
constexpr double kGlintLossMin = 0.050, kGlintLossMax = 0.300;
constexpr double kTriggerGapMin = 5.0, kTriggerGapMax = 10.0;
constexpr double kTriggerLength = 0.010;

// --- pupil size (camera px) -------------------------------------------------
// Width is a mean plus a swing over 8 to 14 s and a smaller one over 3 to
// 5 s: 23 to 39 px. Height is width times a ratio just under one: at least
// 20.5 px.
constexpr double kPupilWidthMean = 31, kPupilSlowSwing = 6, kPupilFastSwing = 2;
constexpr double kPupilRatioMean = 0.91, kPupilRatioSwing = 0.02;

// One eye's geometry in the camera image.
struct EyeModel {
    double pupilX, pupilY;  // pupil centre while looking at the display centre
    // Pupil minus glint centre, in camera px, from display px:
    //   vx = gainX * screenX + crossX * screenY + offsetX
    //   vy = gainY * screenY + crossY * screenX + offsetY
    double gainX, crossX, offsetX;
    double gainY, crossY, offsetY;
    double glintSpacing;  // glint 2 lies this far right of glint 1
    double pupilSize;     // added to the shared pupil width
};

constexpr EyeModel kLeftEye{200.0, 240.0, 0.0250, 0.0020, 1.5, 0.0235, -0.0015, -3.0, 8.0, 0.0};
constexpr EyeModel kRightEye{440.0, 240.0, 0.0245, -0.0015, -1.0, 0.0240, 0.0010, -3.5, 7.5, 0.5};

// splitmix64: small, fast and plenty for scheduling a make-believe subject.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

private:
    uint64_t s_;
};

struct Wave {
    double amplitude = 0, omega = 0, phase = 0;

    Wave() = default;
    Wave(Rng &rng, double amplitude_, double periodMin, double periodMax)
        : amplitude(amplitude_), omega(kTwoPi / rng.uniform(periodMin, periodMax)),
          phase(rng.uniform(0, kTwoPi)) {}
    double at(double t) const { return amplitude * std::sin(omega * t + phase); }
};

// Events recurring at random: onset-to-onset gaps and lengths drawn from
// ranges. Each train draws from its own generator so that its events do not
// depend on how far the other trains have been advanced.
class PulseTrain {
public:
    PulseTrain(uint64_t seed, double gapMin, double gapMax, double lengthMin, double lengthMax)
        : rng_(seed), gapMin_(gapMin), gapMax_(gapMax), lengthMin_(lengthMin), lengthMax_(lengthMax) {
        start_ = rng_.uniform(gapMin_, gapMax_);
        end_ = start_ + rng_.uniform(lengthMin_, lengthMax_);
    }
    // Moves to the pulse that is on at t or comes next; t must not go back.
    void advance(double t) {
        while (t >= end_) {
            start_ += rng_.uniform(gapMin_, gapMax_);
            end_ = start_ + rng_.uniform(lengthMin_, lengthMax_);
        }
    }
    bool on(double t) const { return t >= start_ && t < end_; }
    double start() const { return start_; }
    double end() const { return end_; }

private:
    Rng rng_;
    double gapMin_, gapMax_, lengthMin_, lengthMax_;
    double start_, end_;
};

// Position along a minimum-jerk path: velocity and acceleration are zero at
// both ends, giving the smooth bell-shaped speed of a saccade.
double minimumJerk(double u) { return u * u * u * (10.0 + u * (-15.0 + 6.0 * u)); }

// Fixation on (fromX, fromY) until saccadeStart, then a saccade to (toX, toY)
// ending at saccadeEnd, where the next fixation begins.
class GazePath {
public:
    explicit GazePath(uint64_t seed) : rng_(seed) {
        fromX_ = rng_.uniform(-200, 200);
        fromY_ = rng_.uniform(-120, 120);
        saccadeStart_ = rng_.uniform(kFixationMin, kFixationMax);
        planSaccade();
    }
    void advance(double t) {
        while (t >= saccadeEnd_) {
            fromX_ = toX_;
            fromY_ = toY_;
            saccadeStart_ = saccadeEnd_ + rng_.uniform(kFixationMin, kFixationMax);
            planSaccade();
        }
    }
    void position(double t, double &x, double &y) const {
        if (t < saccadeStart_) {
            x = fromX_;
            y = fromY_;
            return;
        }
        double s = minimumJerk((t - saccadeStart_) / (saccadeEnd_ - saccadeStart_));
        x = fromX_ + (toX_ - fromX_) * s;
        y = fromY_ + (toY_ - fromY_) * s;
    }

private:
    void planSaccade() {
        double amplitude = rng_.uniform(kSaccadeMinAmplitude, kSaccadeMaxAmplitude);
        double angle = rng_.uniform(0, kTwoPi);
        double dx = amplitude * std::cos(angle), dy = amplitude * std::sin(angle);
        if (std::abs(fromX_ + dx) > kTargetX) dx = -dx;
        if (std::abs(fromY_ + dy) > kTargetY) dy = -dy;
        toX_ = fromX_ + dx;
        toY_ = fromY_ + dy;
        double share = (amplitude - kSaccadeMinAmplitude) / (kSaccadeMaxAmplitude - kSaccadeMinAmplitude);
        saccadeEnd_ = saccadeStart_ + kSaccadeMinDuration + share * (kSaccadeMaxDuration - kSaccadeMinDuration);
    }

    Rng rng_;
    double fromX_, fromY_, toX_ = 0, toY_ = 0;
    double saccadeStart_, saccadeEnd_ = 0;
};

struct EyeConditions {
    double screenX, screenY;
    double headX, headY;  // moves pupil and glints together
    double pupilWidth, pupilRatio;
    bool closed, glintsCovered, glint2Lost;
};

EyeView viewEye(const EyeModel &eye, const EyeConditions &c) {
    EyeView view;
    double glintX = eye.pupilX - eye.offsetX + c.headX;
    double glintY = eye.pupilY - eye.offsetY + c.headY;
    if (!c.closed) {
        double vx = eye.gainX * c.screenX + eye.crossX * c.screenY + eye.offsetX;
        double vy = eye.gainY * c.screenY + eye.crossY * c.screenX + eye.offsetY;
        double width = c.pupilWidth + eye.pupilSize;
        view.pupilFound = true;
        view.pupilX = static_cast<float>(glintX + vx);
        view.pupilY = static_cast<float>(glintY + vy);
        view.pupilWidth = static_cast<float>(width);
        view.pupilHeight = static_cast<float>(width * c.pupilRatio);
    }
    if (!c.glintsCovered) {
        view.glint1Present = true;
        view.glint1X = static_cast<float>(glintX - eye.glintSpacing / 2);
        view.glint1Y = static_cast<float>(glintY);
        if (!c.glint2Lost) {
            view.glint2Present = true;
            view.glint2X = static_cast<float>(glintX + eye.glintSpacing / 2);
            view.glint2Y = static_cast<float>(glintY);
        }
    }
    return view;
}

}  // namespace

struct SyntheticSubject::State {
    explicit State(uint64_t seed_) : State(seed_, Rng(seed_)) {}

    // Each process draws from its own generator, seeded in a fixed order, so
    // each is a function of the seed alone.
    State(uint64_t seed_, Rng seeds)
        : seed(seed_),
          gaze(seeds.next()),
          blinks(seeds.next(), kBlinkGapMin, kBlinkGapMax, kBlinkMin, kBlinkMax),
          leftGlintLoss(seeds.next(), kGlintLossGapMin, kGlintLossGapMax, kGlintLossMin, kGlintLossMax),
          rightGlintLoss(seeds.next(), kGlintLossGapMin, kGlintLossGapMax, kGlintLossMin, kGlintLossMax),
          trigger(seeds.next(), kTriggerGapMin, kTriggerGapMax, kTriggerLength, kTriggerLength) {
        Rng rng(seeds.next());
        // Fixational jitter: a drift of about a pixel and a faint fast tremor.
        for (Wave *axis : {jitterX, jitterY}) {
            axis[0] = Wave(rng, 0.8, 1.0, 2.0);
            axis[1] = Wave(rng, 0.5, 0.33, 0.67);
            axis[2] = Wave(rng, 0.15, 1.0 / 90, 1.0 / 60);
        }
        headX = Wave(rng, 1.0, 15, 30);
        headY = Wave(rng, 0.6, 15, 30);
        pupilSlow = Wave(rng, kPupilSlowSwing, 8, 14);
        pupilFast = Wave(rng, kPupilFastSwing, 3, 5);
        pupilRatio = Wave(rng, kPupilRatioSwing, 10, 20);
    }

    uint64_t seed;
    GazePath gaze;
    PulseTrain blinks, leftGlintLoss, rightGlintLoss, trigger;
    Wave jitterX[3], jitterY[3];
    Wave headX, headY, pupilSlow, pupilFast, pupilRatio;
    double lastT = -std::numeric_limits<double>::infinity();
    bool holding = false;
    double holdX = 0, holdY = 0;
};

SyntheticSubject::SyntheticSubject(uint64_t seed) : state_(std::make_unique<State>(seed)) {}

SyntheticSubject::~SyntheticSubject() = default;

SubjectState SyntheticSubject::at(double t) {
    State &s = *state_;
    if (t < s.lastT) {
        // Where it was told to look is an instruction, not part of its
        // history: a replay (a stream started afresh) keeps it.
        const bool holding = s.holding;
        const double holdX = s.holdX, holdY = s.holdY;
        s = State(s.seed);
        s.holding = holding;
        s.holdX = holdX;
        s.holdY = holdY;
    }
    s.lastT = t;

    s.gaze.advance(t);
    s.blinks.advance(t);
    s.leftGlintLoss.advance(t);
    s.rightGlintLoss.advance(t);
    s.trigger.advance(t);

    SubjectState out;
    if (s.holding) {
        out.screenX = s.holdX;
        out.screenY = s.holdY;
    } else {
        s.gaze.position(t, out.screenX, out.screenY);
    }
    for (int i = 0; i < 3; ++i) {
        out.screenX += s.jitterX[i].at(t);
        out.screenY += s.jitterY[i].at(t);
    }

    EyeConditions c{};
    c.screenX = out.screenX;
    c.screenY = out.screenY;
    c.headX = s.headX.at(t);
    c.headY = s.headY.at(t);
    c.pupilWidth = kPupilWidthMean + s.pupilSlow.at(t) + s.pupilFast.at(t);
    c.pupilRatio = kPupilRatioMean + s.pupilRatio.at(t);
    c.closed = s.blinks.on(t);
    if (c.closed) {
        double margin = kBlinkGlintMargin * (s.blinks.end() - s.blinks.start());
        c.glintsCovered = t >= s.blinks.start() + margin && t < s.blinks.end() - margin;
    }

    c.glint2Lost = s.leftGlintLoss.on(t);
    out.left = viewEye(kLeftEye, c);
    c.glint2Lost = s.rightGlintLoss.on(t);
    out.right = viewEye(kRightEye, c);
    out.trigger = s.trigger.on(t);
    return out;
}

void SyntheticSubject::lookAt(double screenX, double screenY) {
    state_->holding = true;
    state_->holdX = screenX;
    state_->holdY = screenY;
}

void SyntheticSubject::lookAnywhere() { state_->holding = false; }

std::array<double, 16> SyntheticSubject::groundTruthCalibration(int eye, double rpc, double viewingDistance) {
    // The eye model is v = G s + o; its inverse s = G^-1 (rpc e) - G^-1 o
    // is linear in the eye vector e, so rows 1 and 2 need no ez term.
    const EyeModel &m = eye == 1 ? kRightEye : kLeftEye;
    const double det = m.gainX * m.gainY - m.crossX * m.crossY;
    const double inv00 = m.gainY / det, inv01 = -m.crossX / det;
    const double inv10 = -m.crossY / det, inv11 = m.gainX / det;
    return {rpc * inv00, rpc * inv01, 0, -(inv00 * m.offsetX + inv01 * m.offsetY),
            rpc * inv10, rpc * inv11, 0, -(inv10 * m.offsetX + inv11 * m.offsetY),
            0,           0,           0, viewingDistance,
            0,           0,           0, 1};
}

std::array<double, 2> SyntheticSubject::gazeVectorFor(const std::array<double, 16> &m, double rpc, double x,
                                                      double y) {
    const double det = m[0] * m[5] - m[1] * m[4];
    const double rx = x - m[3], ry = y - m[7];
    const double ex = (m[5] * rx - m[1] * ry) / det;
    const double ey = (-m[4] * rx + m[0] * ry) / det;
    return {ex * rpc, ey * rpc};
}

}  // namespace ocuvia_sim
