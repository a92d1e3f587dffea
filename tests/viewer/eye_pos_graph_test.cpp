// The eye-position chart: its pixel maths, its ring of samples, and the
// pictures it draws, read back pixel by pixel.
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "EyePosGraph.h"
#include "chart_geometry.h"

// QTest::addColumn and QFETCH need these three types registered with Qt's meta-type system;
// without the declarations the data-driven tests below do not compile.
Q_DECLARE_METATYPE(RESULTS_MODE)
Q_DECLARE_METATYPE(RENDER_AXIS)
Q_DECLARE_METATYPE(T_RESULTS_STRUCT)

namespace {

// The size of the viewer's chart boxes.
constexpr int kW = 303;
// An odd height, so the zero line sits on row kH / 2 = 64, and a zero value's dot starts one row
// below it, at 65.
constexpr int kH = 129;
// Only this rectangle is compared between the chart and labelPicture(), so the black left edge at
// x = 0 and the zero line stay outside the comparison.
const QRect kLabelRect(2, 2, 200, 15);
// Infinities and NaNs are fed in as sample values to check clamping and the no-dot case.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Sets both left-eye flags, because a gaze dot is drawn only when the eye is tracked and its pupil
// found (see whichSamplesGetADot). Every other field stays zero.
T_RESULTS_STRUCT tracked(float gazeX, float gazeY = 0.0f)
{
    T_RESULTS_STRUCT s{};
    s.leftTracked = 1;
    s.leftPupilFound = 1;
    s.leftGazeX = gazeX;
    s.leftGazeY = gazeY;
    return s;
}

// Only frameCount is set, so the ring tests can tell by number which sample came out of which slot
// and in what order.
T_RESULTS_STRUCT numbered(uint64_t frame)
{
    T_RESULTS_STRUCT s{};
    s.frameCount = frame;
    return s;
}

// Rendered onto green, so that a pixel the graph failed to clear shows.
QImage render(const EyePosGraph &graph, RENDER_AXIS axis, int w = kW, int h = kH)
{
    // Format_RGB32 makes pixel() return opaque values that compare exactly with qRgb() in the
    // helpers below. Only the left eye is ever rendered.
    QImage bitmap(w, h, QImage::Format_RGB32);
    bitmap.fill(Qt::green);
    graph.Render(bitmap, axis, RENDER_LEFT_EYE);
    return bitmap;
}

// Exact matches only, so an anti-aliased or blended pixel counts as none of these colours.
bool isRed(QRgb p) { return p == qRgb(255, 0, 0); }
bool isBlue(QRgb p) { return p == qRgb(0, 0, 255); }
bool isBlack(QRgb p) { return p == qRgb(0, 0, 0); }
bool isWhite(QRgb p) { return p == qRgb(255, 255, 255); }

// A filled circle in a d x d square: every pixel whose centre lies inside.
bool inDisc(int i, int j, int d)
{
    // Example for d = 4: the corner pixel's centre is at (-1.5, -1.5) from the middle, and 4.5 is
    // not below 4. The edge pixel (1, 0) gives 0.25 + 2.25 = 2.5, which is inside. Only the four
    // corners fall out, which leaves the 12 pixels counted in whichSamplesGetADot.
    const double r = d / 2.0;
    const double dx = i + 0.5 - r;
    const double dy = j + 0.5 - r;
    return dx * dx + dy * dy < r * r;
}

// Red exactly on the discs of the given squares (top-left corners), clipped
// to the bitmap, and nowhere else. Names the first pixel that differs.
void compareDots(const QImage &bitmap, const std::vector<QPoint> &squares, int d)
{
    // One bit per pixel; a 1 marks a pixel that must be red. Parts of a square outside the bitmap
    // are skipped rather than wrapped, which is how dots cut by an edge are expected.
    QImage expected(bitmap.size(), QImage::Format_Mono);
    expected.fill(0);
    for (const QPoint &corner : squares)
        for (int j = 0; j < d; ++j)
            for (int i = 0; i < d; ++i)
                if (inDisc(i, j, d) && bitmap.rect().contains(corner + QPoint(i, j)))
                    expected.setPixel(corner + QPoint(i, j), 1);
    // Compares in both directions: a stray red pixel fails, and so does a missing one. The message
    // says which kind of mismatch was found first.
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            if (isRed(bitmap.pixel(x, y)) != (expected.pixelIndex(x, y) == 1))
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3 red")
                                     .arg(x)
                                     .arg(y)
                                     .arg(isRed(bitmap.pixel(x, y)) ? QStringLiteral("unexpectedly")
                                                                    : QStringLiteral("not"))));
}

// Used where only the number of dot pixels matters and not their place.
int countRed(const QImage &bitmap)
{
    int n = 0;
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            n += isRed(bitmap.pixel(x, y)) ? 1 : 0;
    return n;
}

// The label as the chart should show it: blue, Arial 7.5 points, top left
// of its rectangle.
QImage labelPicture(const QString &text)
{
    // Drawn onto white like the chart's background, so the anti-aliased edges of the glyphs should
    // blend the same way in both pictures.
    QImage picture(kW, kH, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(7.5);
    painter.setFont(font);
    painter.setPen(Qt::blue);
    painter.drawText(kLabelRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    return picture;
}

// Whole-image equality of the two crops, so every pixel of the label must match and not just its
// colour.
bool sameLabel(const QImage &a, const QImage &b) { return a.copy(kLabelRect) == b.copy(kLabelRect); }

// Checks bytes and not fields, so padding and every sample slot count too.
bool allZero(const void *p, size_t size)
{
    const auto *bytes = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Must hold after every push, pop, flush and init. head is always count slots past tail modulo
// kSlots, for example tail 1 and count 300 give head 1. The query functions must agree with the
// raw fields, returning 1 or 0.
void checkRingInvariants(const ringBuf_T &ring)
{
    QVERIFY(ring.count >= 0 && ring.count <= chart::kSlots);
    QVERIFY(ring.head >= 0 && ring.head < chart::kSlots);
    QVERIFY(ring.tail >= 0 && ring.tail < chart::kSlots);
    QCOMPARE(ring.head, (ring.tail + ring.count) % chart::kSlots);
    QCOMPARE(ringBuf_length(&ring), ring.count);
    QCOMPARE(ringBuf_empty(&ring), ring.count == 0 ? 1 : 0);
    QCOMPARE(ringBuf_full(&ring), ring.count == chart::kSlots ? 1 : 0);
}

} // namespace

// Each private slot is a QtTest case, and each *_data slot supplies the rows its namesake runs
// once per row. The cases go from the pure chart:: maths, through the ring buffer and
// EyePosGraph's mode and range state, to whole rendered bitmaps checked pixel by pixel.
class EyePosGraphTest : public QObject {
    Q_OBJECT

private slots:
    // ---- pixel maths -------------------------------------------------------

    void dotTop_data()
    {
        QTest::addColumn<float>("v");
        QTest::addColumn<float>("maxValue");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("top");

        // The rows with height 129 fit this pattern: +max lands on row 1, zero on 65 and -max on
        // 129. Row 129 is one past the last row, so a -max dot is drawn entirely below the bitmap.
        QTest::newRow("+max at the top") << 20.0f << 20.0f << 129 << 1;
        QTest::newRow("zero just below the middle") << 0.0f << 20.0f << 129 << 65;
        QTest::newRow("-max at the bottom edge") << -20.0f << 20.0f << 129 << 129;
        // 10 of 20 is half of the 64-row half-height, 32 rows above the zero row: 65 - 32 = 33.
        QTest::newRow("half range") << 10.0f << 20.0f << 129 << 33;
        // 19.8 / 20 of 64 rows is 63.36, taken as 63, giving 65 + 63 = 128. Rounding to nearest
        // would have given 129, off the bitmap.
        QTest::newRow("negative offsets truncate toward zero") << -19.8f << 20.0f << 129 << 128;
        QTest::newRow("positive offsets truncate toward zero") << 19.8f << 20.0f << 129 << 2;
        QTest::newRow("above the range clamps") << 5000.0f << 1000.0f << 129 << 1;
        QTest::newRow("below the range clamps") << -5000.0f << 1000.0f << 129 << 129;
        QTest::newRow("+infinity clamps") << kInf << 90.0f << 129 << 1;
        QTest::newRow("-infinity clamps") << -kInf << 90.0f << 129 << 129;
        QTest::newRow("largest float clamps") << std::numeric_limits<float>::max() << 50.0f << 129 << 1;
        // With an even height the zero row and +max both move up one, to 64 and 0.
        QTest::newRow("even height: zero on the middle row") << 0.0f << 50.0f << 128 << 64;
        QTest::newRow("even height: +max on row 0") << 50.0f << 50.0f << 128 << 0;
        // At rest the vertical gaze value is shifted down by two thirds of the range, so it lands
        // 42 rows below zero at 107 whichever the range is.
        QTest::newRow("gaze vector at rest, range 20") << chart::verticalGazeVector(0.0f, 20.0f) << 20.0f << 129
                                                       << 107;
        QTest::newRow("gaze vector at rest, range 50") << chart::verticalGazeVector(0.0f, 50.0f) << 50.0f << 129
                                                       << 107;
        // kNoDot is the sentinel for no dot, and drawsDot must reject it.
        QTest::newRow("NaN draws nothing") << kNaN << 20.0f << 129 << chart::kNoDot;
        QTest::newRow("negative NaN draws nothing") << -kNaN << 1000.0f << 129 << chart::kNoDot;
    }

    // The second check ties drawsDot to the sentinel, so a real top that happens to equal another
    // value is never confused with no dot.
    void dotTop()
    {
        QFETCH(float, v);
        QFETCH(float, maxValue);
        QFETCH(int, height);
        QFETCH(int, top);
        QCOMPARE(chart::dotTop(v, maxValue, height), top);
        QCOMPARE(chart::drawsDot(chart::dotTop(v, maxValue, height)), top != chart::kNoDot);
    }

    void slotGeometry_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("px");
        QTest::addColumn<int>("d");

        // Slot x is drawn at x times width / 300, truncated, and the dot is at least 4 pixels
        // wide. The step grows with the width, so 1500 gives 5 and 1800 gives 6.
        QTest::newRow("303: first slot") << 303 << 0 << 0 << 4;
        // 100 x 1.01f is 100.99999904..., which single precision rounds to 101.
        QTest::newRow("303: slot 100, widened before multiplying") << 303 << 100 << 100 << 4;
        // 299 x 1.01 is about 301.99, taken as 301, so the last dot's right part falls past the
        // 303-pixel edge.
        QTest::newRow("303: last slot") << 303 << 299 << 301 << 4;
        QTest::newRow("300: one pixel a slot") << 300 << 299 << 299 << 4;
        // A step below one pixel squeezes the slots together: 299 x 1/3 gives 99, and the diameter
        // stays at 4.
        QTest::newRow("100: narrower than the slots") << 100 << 299 << 99 << 4;
        QTest::newRow("1500: five pixels a slot") << 1500 << 299 << 1495 << 5;
        QTest::newRow("1800: six pixels a slot") << 1800 << 50 << 300 << 6;
        // 1499 / 300 is about 4.997, and the diameter takes only its whole part.
        QTest::newRow("1499: step truncated") << 1499 << 1 << 4 << 4;
        // A zero width must still give column 0 and a 4-pixel dot, not a failure.
        QTest::newRow("0: empty bitmap") << 0 << 299 << 0 << 4;
    }

    // Both functions are checked on every row, so the column and the diameter always agree for the
    // same width.
    void slotGeometry()
    {
        QFETCH(int, width);
        QFETCH(int, x);
        QFETCH(int, px);
        QFETCH(int, d);
        QCOMPARE(chart::slotColumn(x, width), px);
        QCOMPARE(chart::dotDiameter(width), d);
    }

    // The step is a float, and slotColumn's truncation depends on it being that exact float.
    void slotStepIsSinglePrecision()
    {
        QCOMPARE(chart::slotStep(303), 1.01f);
        QCOMPARE(chart::slotStep(300), 1.0f);
    }

    void plottedValues_data()
    {
        QTest::addColumn<T_RESULTS_STRUCT>("sample");
        QTest::addColumn<RESULTS_MODE>("mode");
        QTest::addColumn<RENDER_AXIS>("axis");
        QTest::addColumn<float>("maxValue");
        QTest::addColumn<float>("value");

        // Every left-eye field gets a distinct value, so a row picking the wrong field gives the
        // wrong number.
        T_RESULTS_STRUCT s{};
        s.leftGazeX = 3.5f;
        s.leftGazeY = 1.25f;
        s.leftScreenX = -120.0f;
        s.leftScreenY = 240.0f;
        s.leftAzimuth = 11.0f;
        s.leftElevation = -12.0f;
        s.leftLongitude = 13.0f;
        s.leftLatitude = -14.0f;
        s.leftPupilX = 150.0f;
        s.leftPupilY = 90.0f;
        s.leftPupilWidth = 1.0f;
        s.leftPupilHeight = 5.0f;
        s.rightPupilWidth = 2.0f;
        s.rightPupilHeight = 3.0f;
        // The right eye's fields other than the pupil size must not be used.
        s.rightGazeX = s.rightGazeY = s.rightScreenX = s.rightScreenY = 999.0f;
        // Set to 999 so that any use of them shows in the result.
        s.rightAzimuth = s.rightElevation = s.rightLongitude = s.rightLatitude = 999.0f;
        s.rightPupilX = s.rightPupilY = 999.0f;

        QTest::newRow("gaze vector X") << s << RM_GAZE_VECTOR << AXIS_X << 20.0f << 3.5f;
        // -1.25 - 40/3 = -14.58333..., rounded to single precision.
        QTest::newRow("gaze vector Y, range 20") << s << RM_GAZE_VECTOR << AXIS_Y << 20.0f << -14.583333f;
        // -1.25 - 100/3 = -34.58333..., which rounds to this float.
        QTest::newRow("gaze vector Y, range 50") << s << RM_GAZE_VECTOR << AXIS_Y << 50.0f << -34.583332f;
        // The shift is subtracted in double precision: in single precision
        // these would end on -14.0733328 and -33.703331.
        T_RESULTS_STRUCT g = s;
        g.leftGazeY = 0.74f;
        QTest::newRow("gaze vector Y, subtracted in double, range 20") << g << RM_GAZE_VECTOR << AXIS_Y << 20.0f
                                                                      << -14.0733337f;
        g.leftGazeY = 0.37f;
        QTest::newRow("gaze vector Y, subtracted in double, range 50") << g << RM_GAZE_VECTOR << AXIS_Y << 50.0f
                                                                      << -33.7033348f;
        QTest::newRow("screen X") << s << RM_SCREEN_POSITION << AXIS_X << 1000.0f << -120.0f;
        // The screen Y value is negated so that larger screen Y plots lower; elevation and
        // latitude are plotted as they are.
        QTest::newRow("screen Y is turned upward") << s << RM_SCREEN_POSITION << AXIS_Y << 1000.0f << -240.0f;
        QTest::newRow("azimuth") << s << RM_AZIMUTH_ELEVATION << AXIS_X << 90.0f << 11.0f;
        QTest::newRow("elevation") << s << RM_AZIMUTH_ELEVATION << AXIS_Y << 90.0f << -12.0f;
        QTest::newRow("longitude") << s << RM_LONGITUDE_LATITUDE << AXIS_X << 90.0f << 13.0f;
        QTest::newRow("latitude") << s << RM_LONGITUDE_LATITUDE << AXIS_Y << 90.0f << -14.0f;
        // 0.5 x 2.5 x pi with pi in single precision: 3.92699099; with pi in
        // double precision it would round to 3.92699075.
        QTest::newRow("left pupil area") << s << RM_PUPIL_AREA << AXIS_X << 720.0f << 3.92699099f;
        // On the vertical chart the pupil-area mode plots the right eye's pupil: 2 by 3 gives pi x
        // 1 x 1.5, about 4.712.
        QTest::newRow("right pupil area on the vertical chart") << s << RM_PUPIL_AREA << AXIS_Y << 720.0f
                                                                << 4.71238911f;
        QTest::newRow("pupil X") << s << RM_PUPIL_POSITION << AXIS_X << 200.0f << 150.0f;
        QTest::newRow("pupil Y") << s << RM_PUPIL_POSITION << AXIS_Y << 200.0f << 90.0f;
    }

    void plottedValues()
    {
        QFETCH(T_RESULTS_STRUCT, sample);
        QFETCH(RESULTS_MODE, mode);
        QFETCH(RENDER_AXIS, axis);
        QFETCH(float, maxValue);
        QFETCH(float, value);
        // Exact: the rounding steps are part of where the dot lands.
        const float got = chart::plottedValue(sample, mode, axis, maxValue);
        // The nine significant digits printed on failure are enough to tell any two floats apart.
        QVERIFY2(got == value, qPrintable(QString::number(static_cast<double>(got), 'g', 9)));
    }

    // ---- the ring ----------------------------------------------------------

    void ringKeepsTheNewest300()
    {
        // Starts from a value-initialised ring, which the first check expects to be empty and in
        // range.
        auto ring = std::make_unique<ringBuf_T>();
        checkRingInvariants(*ring);
        QCOMPARE(ringBuf_empty(ring.get()), 1);
        // 650 pushes pass kSlots twice, so head and tail each wrap round more than once while the
        // invariants are checked after every push.
        for (uint64_t n = 1; n <= 650; ++n) {
            ringBuf_push(ring.get(), numbered(n));
            checkRingInvariants(*ring);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("after push %1").arg(n)));
            QCOMPARE(ring->count, static_cast<int32_t>(std::min<uint64_t>(n, chart::kSlots)));
        }
        // The oldest 350 were overwritten; the rest come out oldest first.
        T_RESULTS_STRUCT out{};
        // Exactly 300 pops succeed, and the final empty check shows that none of the overwritten
        // samples 1 to 350 remain.
        for (uint64_t n = 351; n <= 650; ++n) {
            QCOMPARE(ringBuf_pop(ring.get(), &out), 0);
            QCOMPARE(out.frameCount, n);
            checkRingInvariants(*ring);
        }
        QCOMPARE(ringBuf_empty(ring.get()), 1);
    }

    void ringPopOnEmptyLeavesTheRecord()
    {
        auto ring = std::make_unique<ringBuf_T>();
        T_RESULTS_STRUCT out;
        // A non-zero pattern, so any byte that a failed pop wrote would show.
        std::memset(&out, 0xA5, sizeof out);
        T_RESULTS_STRUCT before;
        std::memcpy(&before, &out, sizeof out);

        // An empty pop returns -1 and leaves the record as it was; a successful one returns 0.
        QCOMPARE(ringBuf_pop(ring.get(), &out), -1);
        QCOMPARE(std::memcmp(&out, &before, sizeof out), 0);

        // Emptied again after a push and a pop: the same.
        ringBuf_push(ring.get(), numbered(7));
        // This pop leaves the ring empty with tail moved on from slot 0, so the next failed pop is
        // tested at a non-zero tail.
        QCOMPARE(ringBuf_pop(ring.get(), &out), 0);
        QCOMPARE(out.frameCount, uint64_t{7});
        std::memcpy(&before, &out, sizeof out);
        QCOMPARE(ringBuf_pop(ring.get(), &out), -1);
        QCOMPARE(std::memcmp(&out, &before, sizeof out), 0);
        checkRingInvariants(*ring);
    }

    void ringFlushAndInitZeroEverything()
    {
        auto ring = std::make_unique<ringBuf_T>();
        for (uint64_t n = 1; n <= 420; ++n)
            ringBuf_push(ring.get(), numbered(n));
        ringBuf_flush(ring.get());
        // The flush clears the stored samples as well as the indices, so the whole struct must
        // read as zero.
        QVERIFY(allZero(ring.get(), sizeof(ringBuf_T)));
        checkRingInvariants(*ring);

        // After a flush the ring fills from slot 0 again.
        ringBuf_push(ring.get(), numbered(1));
        // With head back at 0, the first sample after the flush goes to slot 0.
        QCOMPARE(ring->samples[0].frameCount, uint64_t{1});
        QCOMPARE(ring->head, 1);

        // Every byte is filled with 0xFF first, so init has to write each byte itself rather than
        // rely on memory that was already zero.
        std::memset(static_cast<void *>(ring.get()), 0xFF, sizeof(ringBuf_T));
        ringBuf_init(ring.get());
        QVERIFY(allZero(ring.get(), sizeof(ringBuf_T)));
    }

    // ---- the graph's state -------------------------------------------------

    void newGraphIsEmpty()
    {
        // A new graph plots gaze vectors over plus and minus 20, with an all-zero ring.
        const EyePosGraph graph;
        QCOMPARE(graph.ResultsMode(), RM_GAZE_VECTOR);
        QCOMPARE(graph.MaxValue(), 20.0f);
        QVERIFY(allZero(&graph.Buffer(), sizeof(ringBuf_T)));
    }

    void initSetsTheRange_data()
    {
        QTest::addColumn<RESULTS_MODE>("mode");
        QTest::addColumn<float>("maxValue");
        QTest::newRow("screen position") << RM_SCREEN_POSITION << 1000.0f;
        QTest::newRow("azimuth and elevation") << RM_AZIMUTH_ELEVATION << 90.0f;
        QTest::newRow("longitude and latitude") << RM_LONGITUDE_LATITUDE << 90.0f;
        QTest::newRow("pupil area") << RM_PUPIL_AREA << 720.0f;
        QTest::newRow("pupil position") << RM_PUPIL_POSITION << 200.0f;
    }

    void initSetsTheRange()
    {
        QFETCH(RESULTS_MODE, mode);
        QFETCH(float, maxValue);
        EyePosGraph graph;
        graph.AddResult(tracked(1.0f));
        // Init changes the mode and range but keeps the stored sample; samples are turned into
        // values only when drawn.
        graph.Init(mode);
        QCOMPARE(graph.ResultsMode(), mode);
        QCOMPARE(graph.MaxValue(), maxValue);
        QCOMPARE(graph.Buffer().count, 1);

        // Back to gaze vectors: the full range of 50 from now on.
        graph.Init(RM_GAZE_VECTOR);
        QCOMPARE(graph.ResultsMode(), RM_GAZE_VECTOR);
        // Returning to gaze vectors from any other mode gives the range 50, not the starting 20.
        QCOMPARE(graph.MaxValue(), 50.0f);
        QCOMPARE(graph.Buffer().count, 1);
    }

    void initWithTheModeInForceChangesNothing()
    {
        EyePosGraph graph;
        // Init with the mode already in force keeps the current range, so the new graph's 20 stays
        // until another mode has been chosen.
        graph.Init(RM_GAZE_VECTOR);
        QCOMPARE(graph.MaxValue(), 20.0f);
        graph.Init(RM_PUPIL_AREA);
        graph.Init(RM_PUPIL_AREA);
        QCOMPARE(graph.MaxValue(), 720.0f);
        graph.Init(RM_GAZE_VECTOR);
        graph.Init(RM_GAZE_VECTOR);
        QCOMPARE(graph.MaxValue(), 50.0f);
    }

    void addResultStoresCopies()
    {
        EyePosGraph graph;
        // 301 samples, frames 0 to 300, one more than fits.
        for (uint64_t n = 0; n <= 300; ++n)
            graph.AddResult(numbered(n));
        const ringBuf_T &ring = graph.Buffer();
        QCOMPARE(ring.count, 300);
        QCOMPARE(ring.tail, 1);
        QCOMPARE(ring.head, 1);
        // Frame 300 went into slot 0 over frame 0, and the oldest kept sample, frame 1, is in slot
        // 1, where tail now points.
        QCOMPARE(ring.samples[0].frameCount, uint64_t{300});
        QCOMPARE(ring.samples[1].frameCount, uint64_t{1});
    }

    // ---- pictures ----------------------------------------------------------

    void newGraphDrawsAxesAndLabel_data()
    {
        QTest::addColumn<RENDER_AXIS>("axis");
        QTest::addColumn<QString>("label");
        QTest::newRow("horizontal") << AXIS_X << QStringLiteral("X Gaze Vector");
        QTest::newRow("vertical") << AXIS_Y << QStringLiteral("Y Gaze Vector");
    }

    void newGraphDrawsAxesAndLabel()
    {
        QFETCH(RENDER_AXIS, axis);
        QFETCH(QString, label);
        const EyePosGraph graph;
        // Rendered over green, so any pixel the graph leaves unpainted fails the white-background
        // check.
        const QImage bitmap = render(graph, axis);

        int labelPixels = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const QRgb p = bitmap.pixel(x, y);
                const QString where = QStringLiteral("(%1, %2)").arg(x).arg(y);
                // Every pixel of row 64 and column 0 must be black, including those that cross the
                // label's rectangle.
                if (y == kH / 2 || x == 0) {
                    QVERIFY2(isBlack(p), qPrintable(where + QStringLiteral(": zero line or left edge")));
                } else if (kLabelRect.contains(x, y)) {
                    if (!isWhite(p)) {
                        ++labelPixels;
                        // Anti-aliased glyph pixels are blends of blue and white, so blue is never
                        // below red or green.
                        QVERIFY2(qBlue(p) >= qMax(qRed(p), qGreen(p)), qPrintable(where + QStringLiteral(": label")));
                    }
                } else {
                    QVERIFY2(isWhite(p), qPrintable(where + QStringLiteral(": background")));
                }
            }
        }
        // Guards against a label that draws almost nothing yet still passes the colour check.
        QVERIFY(labelPixels > 20);
        QVERIFY(sameLabel(bitmap, labelPicture(label)));
        QCOMPARE(countRed(bitmap), 0);
    }

    void labelNamesTheQuantity_data()
    {
        QTest::addColumn<RESULTS_MODE>("mode");
        QTest::addColumn<RENDER_AXIS>("axis");
        QTest::addColumn<QString>("label");
        const struct {
            RESULTS_MODE mode;
            const char *x;
            const char *y;
        } table[] = {
            {RM_GAZE_VECTOR, "X Gaze Vector", "Y Gaze Vector"},
            {RM_SCREEN_POSITION, "Horizontal Gaze Position", "Vertical Gaze Position"},
            {RM_AZIMUTH_ELEVATION, "Gaze Azimuth", "Gaze Elevation"},
            {RM_LONGITUDE_LATITUDE, "Gaze Longitude", "Gaze Latidude"},
            {RM_PUPIL_AREA, "Pupil Area", "Right Pupil Area"},
            {RM_PUPIL_POSITION, "Horizontal Pupil Position", "Vertical Pupil Position"},
        };
        for (const auto &row : table) {
            QTest::addRow("%s", row.x) << row.mode << AXIS_X << QString::fromLatin1(row.x);
            QTest::addRow("%s", row.y) << row.mode << AXIS_Y << QString::fromLatin1(row.y);
        }
    }

    void labelNamesTheQuantity()
    {
        QFETCH(RESULTS_MODE, mode);
        QFETCH(RENDER_AXIS, axis);
        QFETCH(QString, label);
        // Checks the text itself before comparing the drawn label pixels.
        QCOMPARE(QString::fromLatin1(chart::label(mode, axis)), label);

        EyePosGraph graph;
        // Switches to a different mode first, because Init with the mode already in force changes
        // nothing, and the new graph already uses gaze vectors.
        graph.Init(mode == RM_GAZE_VECTOR ? RM_PUPIL_AREA : RM_GAZE_VECTOR);
        graph.Init(mode);
        QVERIFY(sameLabel(render(graph, axis), labelPicture(label)));
    }

    void dotFillsItsSquare_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<RENDER_AXIS>("axis");
        QTest::addColumn<int>("x");
        QTest::addColumn<T_RESULTS_STRUCT>("sample");
        QTest::addColumn<QPoint>("square");
        QTest::addColumn<int>("d");

        // A new graph: gaze vectors with the range +-20.
        QTest::newRow("zero, first slot, over the left edge") << kW << kH << AXIS_X << 0 << tracked(0.0f)
                                                              << QPoint(0, 65) << 4;
        // From here on each row places the dot's square by the formulas checked in dotTop and
        // slotGeometry; for example 10 of 20 at slot 100 gives (100, 33).
        QTest::newRow("+max touches the top") << kW << kH << AXIS_X << 10 << tracked(20.0f) << QPoint(10, 1) << 4;
        QTest::newRow("half range, slot 100") << kW << kH << AXIS_X << 100 << tracked(10.0f) << QPoint(100, 33)
                                              << 4;
        QTest::newRow("nearly -max, cut by the bottom edge") << kW << kH << AXIS_X << 200 << tracked(-19.8f)
                                                             << QPoint(201, 128) << 4;
        // The top is row 129, one past the last row, so no red pixel is expected at all.
        QTest::newRow("-max lies below the bitmap") << kW << kH << AXIS_X << 5 << tracked(-20.0f) << QPoint(5, 129)
                                                    << 4;
        QTest::newRow("+infinity clamps to the top") << kW << kH << AXIS_X << 7 << tracked(kInf) << QPoint(7, 1)
                                                     << 4;
        QTest::newRow("last slot, cut by the right edge") << kW << kH << AXIS_X << 299 << tracked(0.0f)
                                                          << QPoint(301, 65) << 4;
        QTest::newRow("vertical gaze vector at rest") << kW << kH << AXIS_Y << 30 << tracked(0.0f, 0.0f)
                                                      << QPoint(30, 107) << 4;
        // A gaze Y of -20 gives 20 - 40/3, about 6.67, which is 21.33 rows above 65, taken as 21:
        // row 44.
        QTest::newRow("vertical gaze vector looking up") << kW << kH << AXIS_Y << 30 << tracked(0.0f, -20.0f)
                                                         << QPoint(30, 44) << 4;
        QTest::newRow("even height: on the zero line") << kW << 128 << AXIS_X << 40 << tracked(0.0f)
                                                       << QPoint(40, 64) << 4;
        QTest::newRow("five pixels a slot") << 1500 << 200 << AXIS_X << 299 << tracked(0.0f) << QPoint(1495, 100)
                                            << 5;
        QTest::newRow("six pixels a slot") << 1800 << 100 << AXIS_X << 50 << tracked(10.0f) << QPoint(300, 25)
                                           << 6;
        // Height 300: zero is row 150 and the scale is 150 rows, so -10 of 20 lands 75 rows lower,
        // at 225.
        QTest::newRow("ten pixels a slot") << 3000 << 300 << AXIS_X << 1 << tracked(-10.0f) << QPoint(10, 225)
                                           << 10;
        QTest::newRow("narrow chart") << 100 << 50 << AXIS_X << 299 << tracked(0.0f) << QPoint(99, 25) << 4;
    }

    void dotFillsItsSquare()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(RENDER_AXIS, axis);
        QFETCH(int, x);
        QFETCH(T_RESULTS_STRUCT, sample);
        QFETCH(QPoint, square);
        QFETCH(int, d);

        EyePosGraph graph;
        // Empty samples draw nothing, and they push the tested sample into slot x.
        for (int i = 0; i < x; ++i)
            graph.AddResult(T_RESULTS_STRUCT{});
        graph.AddResult(sample);
        compareDots(render(graph, axis, width, height), {square}, d);
    }

    void triggerDrawsABlueLine_data()
    {
        QTest::addColumn<bool>("pupilFound");
        QTest::addColumn<bool>("eyeTracked");
        QTest::newRow("pupil not found: the line alone") << false << false;
        QTest::newRow("untracked: the line alone") << true << false;
        QTest::newRow("tracked: the dot over the line") << true << true;
    }

    void triggerDrawsABlueLine()
    {
        QFETCH(bool, pupilFound);
        QFETCH(bool, eyeTracked);
        // slotColumn(50, 303) is 50.5, taken as 50. A zero value's top is 65 on the 129-row chart.
        constexpr int slot = 50;
        constexpr int px = 50;
        constexpr int top = 65;

        EyePosGraph graph;
        for (int i = 0; i < slot; ++i)
            graph.AddResult(T_RESULTS_STRUCT{});
        T_RESULTS_STRUCT s = tracked(0.0f);
        s.trigger = 1;
        s.leftPupilFound = pupilFound ? 1 : 0;
        s.leftTracked = eyeTracked ? 1 : 0;
        graph.AddResult(s);
        const QImage bitmap = render(graph, AXIS_X);

        const bool dot = pupilFound && eyeTracked;
        // The trigger alone never draws a dot; only a tracked sample with its pupil found adds
        // one.
        compareDots(bitmap, dot ? std::vector<QPoint>{QPoint(px, top)} : std::vector<QPoint>{}, 4);
        for (int y = 0; y < kH; ++y) {
            // The line runs through the disc's leftmost column, where inDisc holds only for its
            // middle two rows, 66 and 67.
            const bool underDot = dot && y >= top && inDisc(0, y - top, 4) && y < top + 4;
            // All other rows of the column are blue, including the zero line at 64 and the label's
            // rows, so the line is painted over both.
            QVERIFY2(underDot ? isRed(bitmap.pixel(px, y)) : isBlue(bitmap.pixel(px, y)),
                     qPrintable(QStringLiteral("row %1").arg(y)));
            // One pixel wide.
            QVERIFY(!isBlue(bitmap.pixel(px - 1, y)));
            QVERIFY(!isBlue(bitmap.pixel(px + 1, y)));
        }
    }

    void whichSamplesGetADot_data()
    {
        QTest::addColumn<RESULTS_MODE>("mode");
        QTest::addColumn<RENDER_AXIS>("axis");
        QTest::addColumn<T_RESULTS_STRUCT>("sample");
        QTest::addColumn<bool>("dot");

        // Pupil-area samples do not set leftTracked, which shows that this mode needs only the
        // pupil to be found and a positive area.
        T_RESULTS_STRUCT area{};
        area.leftPupilFound = 1;
        area.leftPupilWidth = 10.0f;
        area.leftPupilHeight = 12.0f;
        T_RESULTS_STRUCT noArea = area;
        noArea.leftPupilWidth = 0.0f;
        T_RESULTS_STRUCT areaNotFound = area;
        areaNotFound.leftPupilFound = 0;
        // Tracked but with the pupil not found, which must still give no dot.
        areaNotFound.leftTracked = 1;
        // The left area is zero, so only the right pupil can make the vertical chart's dot.
        T_RESULTS_STRUCT rightArea = noArea;
        rightArea.rightPupilWidth = 10.0f;
        rightArea.rightPupilHeight = 12.0f;

        T_RESULTS_STRUCT untracked = tracked(5.0f);
        untracked.leftTracked = 0;
        T_RESULTS_STRUCT notFound = tracked(5.0f);
        notFound.leftPupilFound = 0;
        T_RESULTS_STRUCT screenNaN = tracked(0.0f);
        screenNaN.leftScreenY = kNaN;

        QTest::newRow("tracked gaze vector") << RM_GAZE_VECTOR << AXIS_X << tracked(5.0f) << true;
        QTest::newRow("untracked gaze vector") << RM_GAZE_VECTOR << AXIS_X << untracked << false;
        QTest::newRow("pupil not found") << RM_GAZE_VECTOR << AXIS_X << notFound << false;
        QTest::newRow("all zero") << RM_GAZE_VECTOR << AXIS_Y << T_RESULTS_STRUCT{} << false;
        QTest::newRow("NaN gaze vector") << RM_GAZE_VECTOR << AXIS_X << tracked(kNaN) << false;
        QTest::newRow("NaN vertical gaze vector") << RM_GAZE_VECTOR << AXIS_Y << tracked(0.0f, kNaN) << false;
        QTest::newRow("NaN screen Y") << RM_SCREEN_POSITION << AXIS_Y << screenNaN << false;
        QTest::newRow("untracked, positive pupil area") << RM_PUPIL_AREA << AXIS_X << area << true;
        QTest::newRow("untracked, zero pupil area") << RM_PUPIL_AREA << AXIS_X << noArea << false;
        QTest::newRow("pupil area, pupil not found") << RM_PUPIL_AREA << AXIS_X << areaNotFound << false;
        QTest::newRow("untracked, right pupil area") << RM_PUPIL_AREA << AXIS_Y << rightArea << true;
        QTest::newRow("untracked, no right pupil area") << RM_PUPIL_AREA << AXIS_Y << area << false;
        // Pupil position needs the eye to be tracked, unlike pupil area.
        QTest::newRow("untracked pupil position") << RM_PUPIL_POSITION << AXIS_X << area << false;
    }

    void whichSamplesGetADot()
    {
        QFETCH(RESULTS_MODE, mode);
        QFETCH(RENDER_AXIS, axis);
        QFETCH(T_RESULTS_STRUCT, sample);
        QFETCH(bool, dot);
        EyePosGraph graph;
        graph.Init(mode);
        // A single sample sits in slot 0 with its dot well inside the bitmap, so a drawn dot is
        // always all 12 pixels of a 4-pixel disc.
        graph.AddResult(sample);
        // 12 pixels: a whole disc of 4 in a visible square.
        QCOMPARE(countRed(render(graph, axis)), dot ? 12 : 0);
    }

    void traceGrowsFromTheLeft_data()
    {
        QTest::addColumn<int>("samples");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("ten") << 10;
        QTest::newRow("all but one") << 299;
        QTest::newRow("full") << 300;
    }

    void traceGrowsFromTheLeft()
    {
        QFETCH(int, samples);
        EyePosGraph graph;
        std::vector<QPoint> squares;
        // Each sample x goes to slot x, so dots fill the chart from the left until the ring is
        // full.
        for (int x = 0; x < samples; ++x) {
            // Heights vary so that neighbouring dots do not merge.
            const float v = (x % 2 == 0) ? 10.0f : -10.0f;
            graph.AddResult(tracked(v));
            // 10 of 20 gives top 33 and -10 gives 97, 64 rows apart, so neighbouring dots never
            // touch.
            squares.emplace_back(chart::slotColumn(x, kW), x % 2 == 0 ? 33 : 97);
        }
        compareDots(render(graph, AXIS_X), squares, 4);
    }

    void fullTraceScrollsLeft()
    {
        // Only the second and the last of 301 samples have dots.
        EyePosGraph graph;
        // This first sample is pushed out when sample 301 arrives.
        graph.AddResult(tracked(0.0f));
        graph.AddResult(tracked(20.0f));
        for (int n = 2; n < 300; ++n)
            graph.AddResult(T_RESULTS_STRUCT{});
        // Sample 301 goes into the last slot: column 301, with -10 of 20 at top 97.
        graph.AddResult(tracked(-10.0f));
        // The ring stays at its 300-slot limit, so the trace moves left instead of growing.
        QCOMPARE(graph.Buffer().count, 300);
        // The first sample is gone; the second is now the oldest, at x = 0.
        compareDots(render(graph, AXIS_X), {QPoint(0, 1), QPoint(301, 97)}, 4);

        graph.AddResult(T_RESULTS_STRUCT{});
        // One more empty sample drops the +20 dot and moves the -10 dot to slot 298, at column
        // 300, which is 298 x 1.01 = 300.98 truncated.
        compareDots(render(graph, AXIS_X), {QPoint(300, 97)}, 4);
    }

    void modeSwitchRedrawsTheStoredSamples()
    {
        // The one sample carries values for two modes, so each Init shows which field is plotted
        // from the same stored sample.
        T_RESULTS_STRUCT s = tracked(10.0f);
        s.leftScreenX = -500.0f;
        EyePosGraph graph;
        graph.AddResult(s);
        compareDots(render(graph, AXIS_X), {QPoint(0, 33)}, 4); // 10 of 20
        QVERIFY(sameLabel(render(graph, AXIS_X), labelPicture(QStringLiteral("X Gaze Vector"))));

        graph.Init(RM_SCREEN_POSITION);
        // -500 of 1000 is 32 rows below 65, at 97.
        compareDots(render(graph, AXIS_X), {QPoint(0, 97)}, 4); // -500 of 1000
        QVERIFY(sameLabel(render(graph, AXIS_X), labelPicture(QStringLiteral("Horizontal Gaze Position"))));

        graph.Init(RM_GAZE_VECTOR);
        // 10 of 50 is 12.8 rows, taken as 12: 65 - 12 = 53.
        compareDots(render(graph, AXIS_X), {QPoint(0, 53)}, 4); // 10 of 50
    }
};

// Provides main(), which creates a QApplication because the tests paint with QPainter and fonts,
// and then runs every slot of EyePosGraphTest.
QTEST_MAIN(EyePosGraphTest)
#include "eye_pos_graph_test.moc"
