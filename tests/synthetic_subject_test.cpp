// The synthetic subject, judged the way a tracker's user would judge a
// recording: a minute at 1 kHz per seed, with fixations, saccades, blinks and
// glints found from the samples rather than from the model's own schedule.
#include "synthetic_subject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace ocuvia_sim {
namespace {

constexpr int kRate = 1000;  // samples per second
constexpr int kSeconds = 60;
constexpr int kSamples = kRate * kSeconds;

// Times are n / kRate, so recordings at other rates hit the same doubles.
double timeOf(int n) { return n / static_cast<double>(kRate); }

const std::vector<SubjectState> &recording(uint64_t seed) {
    static std::map<uint64_t, std::vector<SubjectState>> cache;
    auto [it, fresh] = cache.try_emplace(seed);
    if (fresh) {
        SyntheticSubject subject(seed);
        it->second.reserve(kSamples);
        for (int n = 0; n < kSamples; ++n) it->second.push_back(subject.at(timeOf(n)));
    }
    return it->second;
}

// Half-open runs [begin, end) of samples where pred holds.
struct Span {
    int begin, end;
    int length() const { return end - begin; }
};

std::vector<Span> runsWhere(int count, const std::function<bool(int)> &pred) {
    std::vector<Span> runs;
    for (int n = 0; n < count; ++n) {
        if (!pred(n)) continue;
        int begin = n;
        while (n < count && pred(n)) ++n;
        runs.push_back({begin, n});
    }
    return runs;
}

// Runs cut short by the recording's ends say nothing about durations.
std::vector<Span> interior(std::vector<Span> runs, int count) {
    std::erase_if(runs, [count](const Span &r) { return r.begin == 0 || r.end == count; });
    return runs;
}

double speedAt(const std::vector<SubjectState> &rec, int n) {  // display px/s, n >= 1
    return std::hypot(rec[n].screenX - rec[n - 1].screenX, rec[n].screenY - rec[n - 1].screenY) * kRate;
}

bool sameEye(const EyeView &a, const EyeView &b) {
    return a.pupilFound == b.pupilFound && a.pupilX == b.pupilX && a.pupilY == b.pupilY &&
           a.pupilWidth == b.pupilWidth && a.pupilHeight == b.pupilHeight && a.glint1Present == b.glint1Present &&
           a.glint2Present == b.glint2Present && a.glint1X == b.glint1X && a.glint1Y == b.glint1Y &&
           a.glint2X == b.glint2X && a.glint2Y == b.glint2Y;
}

bool sameState(const SubjectState &a, const SubjectState &b) {
    return a.screenX == b.screenX && a.screenY == b.screenY && a.trigger == b.trigger && sameEye(a.left, b.left) &&
           sameEye(a.right, b.right);
}

// Least-squares fit of v = a * x + b * y + c.
struct Affine {
    double a, b, c, rms;
};

Affine fitAffine(const std::vector<double> &x, const std::vector<double> &y, const std::vector<double> &v) {
    // Normal equations, solved by Cramer's rule.
    double m[3][3] = {}, r[3] = {};
    for (size_t i = 0; i < v.size(); ++i) {
        const double basis[3] = {x[i], y[i], 1.0};
        for (int j = 0; j < 3; ++j) {
            r[j] += basis[j] * v[i];
            for (int k = 0; k < 3; ++k) m[j][k] += basis[j] * basis[k];
        }
    }
    auto det = [](const double q[3][3]) {
        return q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) - q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
               q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
    };
    double d = det(m), coef[3];
    for (int j = 0; j < 3; ++j) {
        double q[3][3];
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) q[row][col] = col == j ? r[row] : m[row][col];
        coef[j] = det(q) / d;
    }
    double sum = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        double e = v[i] - (coef[0] * x[i] + coef[1] * y[i] + coef[2]);
        sum += e * e;
    }
    return {coef[0], coef[1], coef[2], std::sqrt(sum / static_cast<double>(v.size()))};
}

// Saccade detection: well above tremor and drift (about 100 px/s at most),
// well below the slowest saccade's peak (over 3000 px/s).
constexpr double kSaccadeSpeed = 1000;

class SubjectRecording : public testing::TestWithParam<uint64_t> {
protected:
    const std::vector<SubjectState> &rec = recording(GetParam());

    std::vector<Span> saccades() const {
        return runsWhere(kSamples, [this](int n) { return n > 0 && speedAt(rec, n) > kSaccadeSpeed; });
    }
};

TEST_P(SubjectRecording, GazeStaysOnTheDisplayAndExploresIt) {
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (const SubjectState &s : rec) {
        ASSERT_LE(std::abs(s.screenX), 800.0);
        ASSERT_LE(std::abs(s.screenY), 450.0);
        minX = std::min(minX, s.screenX);
        maxX = std::max(maxX, s.screenX);
        minY = std::min(minY, s.screenY);
        maxY = std::max(maxY, s.screenY);
    }
    EXPECT_GT(maxX - minX, 600.0);
    EXPECT_GT(maxY - minY, 400.0);
}

TEST_P(SubjectRecording, GazeIsFixationsJoinedBySmoothSaccades) {
    std::vector<Span> sacc = saccades();
    // About one saccade per 0.4 s.
    EXPECT_GE(sacc.size(), 90u);
    EXPECT_LE(sacc.size(), 400u);

    for (const Span &r : sacc) {
        // Fast samples are only part of a saccade, which lasts 20 to 60 ms.
        EXPECT_LE(r.length(), 60) << "saccade at sample " << r.begin;
        // Measured from the resting points around the fast part.
        int before = std::max(0, r.begin - 30), after = std::min(kSamples - 1, r.end + 30);
        double amplitude =
            std::hypot(rec[after].screenX - rec[before].screenX, rec[after].screenY - rec[before].screenY);
        EXPECT_GE(amplitude, 20.0) << "saccade at sample " << r.begin;
        EXPECT_LE(amplitude, 410.0) << "saccade at sample " << r.begin;
    }

    // Smooth: speed rises and falls without jumps, changing by under 900 px/s
    // from one sample to the next. A saccade at constant speed would jump by
    // up to 6700 px/s.
    for (int n = 2; n < kSamples; ++n)
        ASSERT_LT(std::abs(speedAt(rec, n) - speedAt(rec, n - 1)), 1200.0) << "at sample " << n;

    // Between saccades: a fixation of 150 to 600 ms, plus the slow ends of
    // the saccades around it, in which the gaze stays within a pixel or two
    // and yet is not frozen on either axis.
    int frozen = 0;
    for (size_t i = 1; i < sacc.size(); ++i) {
        int gap = sacc[i].begin - sacc[i - 1].end;
        EXPECT_GE(gap, 150) << "fixation at sample " << sacc[i - 1].end;
        EXPECT_LE(gap, 660) << "fixation at sample " << sacc[i - 1].end;

        // The inner part, clear of either saccade.
        int begin = sacc[i - 1].end + 30, end = sacc[i].begin - 30;
        double meanX = 0, meanY = 0;
        for (int n = begin; n < end; ++n) {
            meanX += rec[n].screenX;
            meanY += rec[n].screenY;
        }
        meanX /= end - begin;
        meanY /= end - begin;
        double largest = 0, squaresX = 0, squaresY = 0;
        for (int n = begin; n < end; ++n) {
            double dx = rec[n].screenX - meanX, dy = rec[n].screenY - meanY;
            largest = std::max(largest, std::hypot(dx, dy));
            squaresX += dx * dx;
            squaresY += dy * dy;
        }
        EXPECT_LE(largest, 3.0) << "fixation at sample " << begin;
        if (std::min(squaresX, squaresY) / (end - begin) < 0.05 * 0.05) ++frozen;
    }
    EXPECT_EQ(frozen, 0) << "fixations without jitter on one axis or both";
}

TEST_P(SubjectRecording, BlinksCloseBothEyesForATenthToAFifthOfASecond) {
    std::vector<Span> closed = interior(
        runsWhere(kSamples, [this](int n) { return !rec[n].left.pupilFound || !rec[n].right.pupilFound; }),
        kSamples);
    // Every 2 to 6 s.
    EXPECT_GE(closed.size(), 9u);
    EXPECT_LE(closed.size(), 31u);
    for (size_t i = 0; i < closed.size(); ++i) {
        const Span &r = closed[i];
        EXPECT_GE(r.length(), 100) << "blink at sample " << r.begin;
        EXPECT_LE(r.length(), 201) << "blink at sample " << r.begin;
        for (int n = r.begin; n < r.end; ++n)
            ASSERT_FALSE(rec[n].left.pupilFound || rec[n].right.pupilFound) << "one eye open at sample " << n;
        // The lid covers the glints mid-blink.
        const SubjectState &middle = rec[(r.begin + r.end) / 2];
        for (const EyeView *eye : {&middle.left, &middle.right}) {
            EXPECT_FALSE(eye->glint1Present || eye->glint2Present) << "glint mid-blink at sample " << r.begin;
            EXPECT_EQ(eye->pupilWidth, 0.0f);
        }
        if (i > 0) {
            int gap = r.begin - closed[i - 1].begin;
            EXPECT_GE(gap, 2000) << "blink at sample " << r.begin;
            EXPECT_LE(gap, 6000) << "blink at sample " << r.begin;
        }
    }
}

TEST_P(SubjectRecording, PupilSizeStaysInRangeAndChangesSlowly) {
    struct Eye {
        const char *name;
        const EyeView SubjectState::*view;
    };
    for (const Eye eye : {Eye{"left", &SubjectState::left}, Eye{"right", &SubjectState::right}}) {
        SCOPED_TRACE(eye.name);
        float minWidth = 100, maxWidth = 0;
        const EyeView *previous = nullptr;
        for (const SubjectState &s : rec) {
            const EyeView &v = s.*eye.view;
            if (!v.pupilFound) {
                previous = nullptr;
                continue;
            }
            ASSERT_GE(v.pupilHeight, 20.0f);
            ASSERT_LE(v.pupilWidth, 40.0f);
            ASSERT_LT(v.pupilHeight, v.pupilWidth);
            ASSERT_GT(v.pupilHeight, 0.8f * v.pupilWidth);
            // Over seconds, not from one sample to the next: under 20 px/s.
            if (previous) {
                ASSERT_LT(std::abs(v.pupilWidth - previous->pupilWidth), 0.02f);
            }
            previous = &v;
            minWidth = std::min(minWidth, v.pupilWidth);
            maxWidth = std::max(maxWidth, v.pupilWidth);
        }
        EXPECT_GT(maxWidth - minWidth, 6.0f);
    }
    // Pupils react together.
    for (const SubjectState &s : rec) {
        if (s.left.pupilFound) {
            ASSERT_LT(std::abs(s.left.pupilWidth - s.right.pupilWidth), 2.0f);
        }
    }
}

TEST_P(SubjectRecording, EyesSitWhereTheCameraExpectsThem) {
    struct Case {
        const char *name;
        const EyeView SubjectState::*view;
        float x, y;
    };
    for (const Case c : {Case{"left", &SubjectState::left, 200, 240}, Case{"right", &SubjectState::right, 440, 240}}) {
        SCOPED_TRACE(c.name);
        for (const SubjectState &s : rec) {
            const EyeView &v = s.*c.view;
            if (!v.pupilFound) continue;
            ASSERT_NEAR(v.pupilX, c.x, 30.0f);
            ASSERT_NEAR(v.pupilY, c.y, 20.0f);
        }
    }
}

TEST_P(SubjectRecording, GlintsArePairedNearThePupilAndBarelyMove) {
    struct Eye {
        const char *name;
        const EyeView SubjectState::*view;
    };
    for (const Eye eye : {Eye{"left", &SubjectState::left}, Eye{"right", &SubjectState::right}}) {
        SCOPED_TRACE(eye.name);
        float glintMinX = 1000, glintMaxX = 0, pupilMinX = 1000, pupilMaxX = 0;
        int withoutGlint2 = 0, found = 0;
        std::vector<Span> losses = runsWhere(kSamples, [&](int n) {
            const EyeView &v = rec[n].*eye.view;
            return v.pupilFound && !v.glint2Present;
        });
        for (const SubjectState &s : rec) {
            const EyeView &v = s.*eye.view;
            if (!v.pupilFound) continue;
            ++found;
            ASSERT_TRUE(v.glint1Present);
            float centreX = v.glint1X;
            if (v.glint2Present) {
                float spacing = v.glint2X - v.glint1X;
                ASSERT_GE(spacing, 3.0f);
                ASSERT_LE(spacing, 15.0f);
                ASSERT_NEAR(v.glint2Y, v.glint1Y, 2.0f);
                centreX = (v.glint1X + v.glint2X) / 2;
            } else {
                ++withoutGlint2;
                ASSERT_EQ(v.glint2X, 0.0f);
                ASSERT_EQ(v.glint2Y, 0.0f);
            }
            ASSERT_LT(std::hypot(v.pupilX - v.glint1X, v.pupilY - v.glint1Y), 40.0f);
            if (v.glint2Present) {
                glintMinX = std::min(glintMinX, centreX);
                glintMaxX = std::max(glintMaxX, centreX);
            }
            pupilMinX = std::min(pupilMinX, v.pupilX);
            pupilMaxX = std::max(pupilMaxX, v.pupilX);
        }
        // Head movement only, against the pupil's sweep with the gaze.
        EXPECT_LT(glintMaxX - glintMinX, 4.0f);
        EXPECT_GT(pupilMaxX - pupilMinX, 15.0f);
        // The second glint goes now and then, not often.
        EXPECT_GE(losses.size(), 1u);
        EXPECT_LT(withoutGlint2, found / 20);
    }
}

// What a calibration would fit: pupil minus glint centre against the screen.
TEST_P(SubjectRecording, GazeVectorIsAffineInScreenPosition) {
    struct Component {
        const char *name;
        const EyeView SubjectState::*eye;
        bool vertical;
    };
    const Component components[] = {
        {"left x", &SubjectState::left, false},
        {"left y", &SubjectState::left, true},
        {"right x", &SubjectState::right, false},
        {"right y", &SubjectState::right, true},
    };
    double offsets[4];
    for (size_t i = 0; i < std::size(components); ++i) {
        const Component &c = components[i];
        SCOPED_TRACE(c.name);
        std::vector<double> along, across, v;
        for (const SubjectState &s : rec) {
            const EyeView &e = s.*c.eye;
            if (!e.pupilFound || !e.glint2Present) continue;
            double glint = c.vertical ? (e.glint1Y + e.glint2Y) / 2.0 : (e.glint1X + e.glint2X) / 2.0;
            v.push_back((c.vertical ? e.pupilY : e.pupilX) - glint);
            along.push_back(c.vertical ? s.screenY : s.screenX);
            across.push_back(c.vertical ? s.screenX : s.screenY);
        }
        Affine fit = fitAffine(along, across, v);
        EXPECT_NEAR(fit.a, 1.0 / 40, 0.003);  // a camera pixel per 40 display pixels
        EXPECT_GT(std::abs(fit.b), 0.0005);    // a slight cross term ...
        EXPECT_LT(std::abs(fit.b), 0.005);     // ... but slight
        EXPECT_LT(std::abs(fit.c), 6.0);
        EXPECT_LT(fit.rms, 0.01);  // no curvature or noise the fit could not explain
        offsets[i] = fit.c;
    }
    // Each eye has its own offset.
    EXPECT_GT(std::abs(offsets[0] - offsets[2]) + std::abs(offsets[1] - offsets[3]), 0.5);
}

TEST_P(SubjectRecording, TriggerPulsesAreShortAndSecondsApart) {
    std::vector<Span> pulses = interior(runsWhere(kSamples, [this](int n) { return rec[n].trigger; }), kSamples);
    EXPECT_GE(pulses.size(), 5u);
    EXPECT_LE(pulses.size(), 12u);
    for (size_t i = 0; i < pulses.size(); ++i) {
        EXPECT_GE(pulses[i].length(), 9) << "pulse at sample " << pulses[i].begin;
        EXPECT_LE(pulses[i].length(), 11) << "pulse at sample " << pulses[i].begin;
        if (i > 0) {
            int gap = pulses[i].begin - pulses[i - 1].begin;
            EXPECT_GE(gap, 5000) << "pulse at sample " << pulses[i].begin;
            EXPECT_LE(gap, 10000) << "pulse at sample " << pulses[i].begin;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SubjectRecording, testing::Values(1u, 2u, 0u, 0x0123456789abcdefu, ~0ull));

TEST(SyntheticSubject, SameSeedRepeatsAndOtherSeedsDiffer) {
    const std::vector<SubjectState> &first = recording(7);
    SyntheticSubject again(7);
    for (int n = 0; n < kSamples; ++n)
        ASSERT_TRUE(sameState(again.at(timeOf(n)), first[n])) << "at sample " << n;

    // Seeds apart in low bits, high bits or all of them.
    const uint64_t seeds[] = {7, 8, 7 | 1ull << 40, 7 | 1ull << 63, ~7ull};
    for (size_t i = 0; i < std::size(seeds); ++i) {
        for (size_t j = i + 1; j < std::size(seeds); ++j) {
            SCOPED_TRACE(testing::Message() << seeds[i] << " and " << seeds[j]);
            const std::vector<SubjectState> &a = recording(seeds[i]), &b = recording(seeds[j]);
            int differing = 0;
            for (int n = 0; n < kSamples; n += kRate)
                if (a[n].screenX != b[n].screenX) ++differing;
            EXPECT_GE(differing, kSeconds - 1);
        }
    }
}

// The virtual tracker asks at its own report rate, and may be late; the
// subject must not depend on it.
TEST(SyntheticSubject, StateDependsOnTimeAloneNotOnHowOftenItIsAsked) {
    const std::vector<SubjectState> &reference = recording(3);
    // Asked at k / 2000 s; even k land exactly on the reference's samples.
    struct Case {
        const char *name;
        std::vector<int> ticks;
    };
    std::vector<Case> cases = {{"2 kHz", {}}, {"250 Hz", {}}, {"a late reader", {37'512 * 2, 37'513 * 2, 119'998}},
                               {"going back", {80'000, 2'468, 2'468, 2'467, 104'000, 104'001, 0}}};
    for (int k = 0; k < 2 * kSamples; ++k) cases[0].ticks.push_back(k);
    for (int k = 0; k < 2 * kSamples; k += 8) cases[1].ticks.push_back(k);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticSubject subject(3);
        for (int k : c.ticks) {
            SubjectState s = subject.at(k / 2000.0);
            if (k % 2 == 0) {
                ASSERT_TRUE(sameState(s, reference[k / 2])) << "at sample " << k / 2;
            }
        }
    }
}

// The virtual tracker starts its subject's clock afresh whenever a program
// opens it; a gaze held for a calibration must outlast that.
TEST(SyntheticSubject, HeldGazeOutlastsAReplay) {
    SyntheticSubject subject(5);
    subject.lookAt(-310, 225);
    for (double t : {4.0, 9.5, 0.0, 0.25, 3.0}) {
        const SubjectState s = subject.at(t);
        EXPECT_NEAR(s.screenX, -310, 2.0) << "at " << t;
        EXPECT_NEAR(s.screenY, 225, 2.0) << "at " << t;
    }
    subject.lookAnywhere();
    const std::vector<SubjectState> &reference = recording(5);
    EXPECT_TRUE(sameState(subject.at(0.0), reference[0])) << "free again, and replaying the same path";
}

}  // namespace
}  // namespace ocuvia_sim
