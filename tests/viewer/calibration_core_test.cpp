// The calibration's plain code: target layouts, the reduction of gathered
// gaze, the calibration's gaze mapping, the mirror, calibMatrix.txt's text,
// and the canvas the target window and its mirror are drawn on, checked
// against a canvas that draws every operation at once.
#include <QImage>
#include <QList>
#include <QPoint>
#include <QtTest>

#include <climits>
#include <cmath>
#include <limits>
#include <locale>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CalibCanvas.h"
#include "calibration_sequence.h"

// Declaring these types lets QTest data columns carry a cal_mode or a std::string and lets QFETCH
// read them back.
Q_DECLARE_METATYPE(cal_mode)
Q_DECLARE_METATYPE(std::string)

namespace {

// NaN and infinity are kept as named constants so that the data rows can list them beside ordinary
// numbers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// copysign sets only the sign bit, which gives a NaN that std::signbit reports as negative, so
// each NaN case can be run with both signs.
const double kNegativeNaN = std::copysign(kNaN, -1.0);

// The six colours that random drawing chooses from; the colour lambda indexes it with pick(0, 5),
// so the index range must match the array's length.
const QRgb kPalette[] = {calibration::kGray,  calibration::kRed,  calibration::kGreen,
                         calibration::kBlack, calibration::kBlue, calibration::kMintCream};

// Draws every operation into its pixels at once, by the rules alone.
class EagerCanvas {
public:
    // An all-zero fill is transparent in premultiplied ARGB, which matches the transparent bitmap
    // that a new CalibCanvas is expected to start with.
    explicit EagerCanvas(QSize size) : image(size, QImage::Format_ARGB32_Premultiplied) { image.fill(0); }

    // Each loop is bounded by the smaller of the form and the image, so a form larger than the
    // bitmap fills all of it, and a smaller one fills only its top-left area.
    void fill(QSize area, QRgb color)
    {
        for (int y = 0; y < std::min(area.height(), image.height()); ++y)
            for (int x = 0; x < std::min(area.width(), image.width()); ++x)
                set(x, y, color);
    }

    // Every pixel of the dot's square whose centre lies within the radius of
    // the square's centre; nothing when the square starts left of or above
    // the bitmap.
    void dot(QSize form, QRgb color, int radius, int x, int y)
    {
        // Half sizes use integer division, so 200x100 and 201x101 both place the centre at (100,
        // 50); a radius of 10 at offset (0, 0) then starts the square at (90, 40).
        const int left = form.width() / 2 - radius + x;
        const int top = form.height() / 2 - radius + y;
        // Only the left and top edges can suppress the whole dot; a square that runs past the
        // right or bottom is still walked, and set drops the pixels that fall outside.
        if (radius <= 0 || left < 0 || top < 0)
            return;
        for (int j = 0; j < 2 * radius; ++j)
            for (int i = 0; i < 2 * radius; ++i) {
                // Each pixel is tested at its centre, half a pixel in: with radius 1, every one of
                // the four pixels sits at distance squared 0.5, which is at most 1, so a full 2x2
                // block is drawn.
                const double dx = i + 0.5 - radius;
                const double dy = j + 0.5 - radius;
                if (dx * dx + dy * dy <= double(radius) * radius)
                    set(left + i, top + j, color);
            }
    }

    QImage image;

private:
    // Pixels outside the image are ignored here, which is what clips dots at the right and bottom.
    void set(int x, int y, QRgb color)
    {
        if (image.rect().contains(x, y))
            reinterpret_cast<QRgb *>(image.scanLine(y))[x] = color;
    }
};

// The first pixel where two pictures differ, or an empty text.
QString firstDifference(const QImage &actual, const QImage &expected)
{
    // Size and format are compared first so that the pixel loop below never reads outside either
    // image.
    if (actual.size() != expected.size() || actual.format() != expected.format())
        return QStringLiteral("sizes or formats differ");
    // Rows are scanned top to bottom, so the pixel reported is the topmost difference and, within
    // that row, the leftmost.
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return QStringLiteral("pixel (%1, %2) is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(actual.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(expected.pixel(x, y), 8, 16, QLatin1Char('0'));
    return {};
}

// The first pixel that changed between two pictures outside the rectangle
// said to hold every change, or an empty text.
QString changeOutside(const QImage &before, const QImage &after, const QRect &changed)
{
    // The loop walks the size of after and reads before at the same places, so before must be at
    // least as large; each call here passes two images from one canvas.
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y) && !changed.contains(x, y))
                return QStringLiteral("pixel (%1, %2) changed outside (%3, %4, %5 x %6)")
                    .arg(x)
                    .arg(y)
                    .arg(changed.x())
                    .arg(changed.y())
                    .arg(changed.width())
                    .arg(changed.height());
    return {};
}

// Numbers written by a stream in this locale use a comma and group
// thousands: the calibration's texts must not follow it.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// The constructor installs the locale and keeps the one it replaced, and the destructor puts that
// one back. A QCOMPARE that fails returns from the test early, and the destructor still restores
// the locale then; copying is deleted so the restore happens only once.
class GlobalLocale {
public:
    explicit GlobalLocale(const std::locale &locale) : previous_(std::locale::global(locale)) {}
    ~GlobalLocale() { std::locale::global(previous_); }
    GlobalLocale(const GlobalLocale &) = delete;
    GlobalLocale &operator=(const GlobalLocale &) = delete;

private:
    std::locale previous_;
};

}  // namespace

// Each private slot is one test, and a slot ending in _data supplies the rows that QTest runs
// through the slot with the matching name.
class CalibrationCoreTest : public QObject {
    Q_OBJECT

private slots:
    // The fast rows expect (0, -2s/3), (s/2, s/3) and (-s/2, s/3); for s = 150 these are (0,
    // -100), (75, 50) and (-75, 50).
    void targetLayout_data()
    {
        QTest::addColumn<cal_mode>("mode");
        QTest::addColumn<int>("s");
        QTest::addColumn<QList<QPoint>>("targets");

        // Truncation toward zero: 499 gives -332, not -333, and 225 gives 112.
        const QList<std::pair<int, QList<QPoint>>> fast = {
            {150, {{0, -100}, {75, 50}, {-75, 50}}},  {225, {{0, -150}, {112, 75}, {-112, 75}}},
            {300, {{0, -200}, {150, 100}, {-150, 100}}}, {21, {{0, -14}, {10, 7}, {-10, 7}}},
            {499, {{0, -332}, {249, 166}, {-249, 166}}},
        };
        for (const auto &[s, targets] : fast)
            QTest::addRow("fast %d", s) << CAL_FAST << s << targets;

        // Medium is the four corners with the centre between them; slow is a 3x3 grid taken row by
        // row from the top. Targets are compared by index, so the order in these lists matters,
        // not only the set of points.
        const QList<QPoint> medium = {{-1, -1}, {1, -1}, {0, 0}, {-1, 1}, {1, 1}};
        const QList<QPoint> slow = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {0, 0},
                                    {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
        // The spacings include 21 and 499, the smallest and largest values that acceptsSpacing
        // accepts.
        for (int s : {150, 225, 300, 21, 499}) {
            QList<QPoint> mediumTargets;
            for (const QPoint &unit : medium)
                mediumTargets << unit * s;
            QTest::addRow("medium %d", s) << CAL_MEDIUM << s << mediumTargets;
            QList<QPoint> slowTargets;
            for (const QPoint &unit : slow)
                slowTargets << unit * s;
            QTest::addRow("slow %d", s) << CAL_SLOW << s << slowTargets;
        }
    }

    void targetLayout()
    {
        QFETCH(cal_mode, mode);
        QFETCH(int, s);
        QFETCH(QList<QPoint>, targets);
        const calibration::Layout layout = calibration::targetLayout(mode, s);
        // layout.count is cast to qsizetype because QCOMPARE needs both sides to have the same
        // type as QList::size(). The count is checked against the layout and against targetCount,
        // so the two must agree.
        QCOMPARE(qsizetype(layout.count), targets.size());
        QCOMPARE(qsizetype(calibration::targetCount(mode)), targets.size());
        // Only the first count entries are compared; anything stored past them in layout.targets
        // is not checked.
        for (int n = 0; n < layout.count; ++n) {
            const calibration::Target &t = layout.targets[size_t(n)];
            QCOMPARE(QPoint(t.x, t.y), targets[n]);
        }
    }

    // Both limits are inclusive: 21 and 499 pass, while 20 and 500 are rejected.
    void acceptsSpacing()
    {
        QVERIFY(calibration::acceptsSpacing(21));
        QVERIFY(calibration::acceptsSpacing(499));
        QVERIFY(!calibration::acceptsSpacing(20));
        QVERIFY(!calibration::acceptsSpacing(500));
    }

    // The target window goes on a display other than the primary one when
    // there is one; primaryIndex -1 is a primary display not in the list.
    void targetDisplayIndex_data()
    {
        // The rows expect -1 when there are no displays, the only display even when it is the
        // primary, and otherwise the lowest index that is not the primary one.
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("primaryIndex");
        QTest::addColumn<int>("expected");
        QTest::newRow("none") << 0 << -1 << -1;
        QTest::newRow("one") << 1 << 0 << 0;
        QTest::newRow("two, first primary") << 2 << 0 << 1;
        QTest::newRow("two, second primary") << 2 << 1 << 0;
        QTest::newRow("three, last primary") << 3 << 2 << 0;
        QTest::newRow("two, primary unlisted") << 2 << -1 << 0;
    }

    void targetDisplayIndex()
    {
        QFETCH(int, count);
        QFETCH(int, primaryIndex);
        QFETCH(int, expected);
        QCOMPARE(calibration::targetDisplayIndex(count, primaryIndex), expected);
    }

    // The rows fit one rule: with more than 20 values the 21st smallest is returned, otherwise the
    // value at index n/2 of the sorted list. For 21 values that gives 21 rather than the median
    // 11, for 20 values index 10 gives 11, and for {2, 2, 1, 2, 1} index 2 gives 2.
    void reduceGathered_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("expected");

        QList<double> forty;
        for (int n = 1; n <= 40; ++n)
            forty << n;
        QTest::newRow("40 values: the 21st smallest") << forty << 21.0;
        QList<double> twentyOne = forty.mid(0, 21);
        QTest::newRow("21 values: the 21st smallest") << twentyOne << 21.0;
        QTest::newRow("20 values: the upper median") << forty.mid(0, 20) << 11.0;
        QTest::newRow("2 values: the upper one") << QList<double>{5, -5} << 5.0;
        QTest::newRow("1 value") << QList<double>{-7.5} << -7.5;
        QTest::newRow("repeated values") << QList<double>{2, 2, 1, 2, 1} << 2.0;

        // NaN of either sign sorts above everything, infinity included.
        for (const double nan : {kNaN, kNegativeNaN}) {
            // The sign goes into the row name so that a failure shows which NaN it came from.
            const char *sign = std::signbit(nan) ? "-" : "+";
            QList<double> withNaN = forty.mid(0, 39);
            withNaN << nan;
            QTest::addRow("39 values and %sNaN", sign) << withNaN << 21.0;
            QList<double> manyNaN = forty.mid(0, 30);
            for (int n = 0; n < 10; ++n)
                manyNaN << nan;
            QTest::addRow("30 values and ten %sNaN", sign) << manyNaN << 21.0;
            // Three values give index 1 of 1, 2, NaN, which is 2; this holds only because NaN
            // sorts last.
            QTest::addRow("3 values, one %sNaN", sign) << QList<double>{nan, 1, 2} << 2.0;
            QTest::addRow("%sNaN above infinity", sign) << QList<double>{kInf, nan, -kInf} << kInf;
        }
    }

    void reduceGathered()
    {
        QFETCH(QList<double>, values);
        QFETCH(double, expected);
        // The order gathered must not matter.
        std::mt19937 rng(7);
        for (int shuffle = 0; shuffle < 8; ++shuffle) {
            std::vector<double> list(values.begin(), values.end());
            std::shuffle(list.begin(), list.end(), rng);
            const std::optional<double> reduced = calibration::reduceGathered(list);
            QVERIFY(reduced.has_value());
            QCOMPARE(*reduced, expected);
            // reduceGathered is expected to empty the list it is given, every time it returns a
            // value.
            QVERIFY(list.empty());
        }
    }

    void reduceGatheredEmpty()
    {
        std::vector<double> list;
        QVERIFY(!calibration::reduceGathered(list).has_value());
        // An empty list gives no value and stays empty.
        QVERIFY(list.empty());
    }

    // Each result is a·ex + b·ey + c·ez + d, with one row of four coefficients for each output. In
    // the first row, 2·3/8 − 4·4/8 + 8·3/8 + 1 = 2.75.
    void calcGaze_data()
    {
        QTest::addColumn<QList<double>>("firstRows");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("rpc");
        QTest::addColumn<double>("ansX");
        QTest::addColumn<double>("ansY");

        // ex = 3/8, ey = 4/8, so ez = 1 - 5/8 = 3/8: every term exact.
        QTest::newRow("each coefficient in its place")
            << QList<double>{2, -4, 8, 1, 0.5, 3, -2, -10} << 3.0 << 4.0 << 8.0 << 2.75 << -9.0625;
        // 3 * 2^53 + 1 rounds back to 3 * 2^53: only summing from the left
        // gives exactly 1.
        const double big = std::ldexp(1.0, 56);
        // In y the same cancellation runs the other way: −3·2^53 + 1 rounds back to −3·2^53,
        // adding 3·2^53 gives 0, and the final −1 leaves −1.
        QTest::newRow("summed from the left")
            << QList<double>{big, 2, -big, 1, -big, 2, big, -1} << 3.0 << 4.0 << 8.0 << 1.0 << -1.0;
        // With x and y at zero, ex = ey = 0 and ez = 1, so each output is its third coefficient
        // plus its fourth: 7 + 8 = 15 and 3 + 4 = 7.
        QTest::newRow("no deflection") << QList<double>{5, 6, 7, 8, 1, 2, 3, 4} << 0.0 << 0.0 << 100.0 << 15.0
                                       << 7.0;
    }

    void calcGaze()
    {
        QFETCH(QList<double>, firstRows);
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(double, rpc);
        QFETCH(double, ansX);
        QFETCH(double, ansY);
        // Rows 3 and 4 are never read: NaN there would spread into the result.
        double matrix[16];
        std::fill(std::begin(matrix), std::end(matrix), kNaN);
        std::copy(firstRows.begin(), firstRows.end(), matrix);
        // The outputs start at -1 so that a call which never writes them fails the comparison.
        double gotX = -1;
        double gotY = -1;
        calibration::calcGaze(matrix, x, y, rpc, gotX, gotY);
        // Plain == is used because QCOMPARE on doubles allows a fuzzy match, and these rows check
        // the exact rounding.
        QVERIFY2(gotX == ansX && gotY == ansY, qPrintable(QStringLiteral("%1, %2").arg(gotX).arg(gotY)));
        // Nor beyond the first eight (the sanitizer build sees the bounds).
        const auto eight = std::make_unique<double[]>(8);
        std::copy(firstRows.begin(), firstRows.end(), eight.get());
        calibration::calcGaze(eight.get(), x, y, rpc, gotX, gotY);
        QVERIFY(gotX == ansX && gotY == ansY);
    }

    void calcGazeSumsFromPositiveZero()
    {
        // -0 terms added to a starting +0.0 give +0.
        const double matrix[16] = {-0.0, 0, 0, -0.0, -0.0, 0, 0, -0.0};
        double x = 1;
        double y = 1;
        // x and y start at 1, so a result of +0 can only come from the call itself.
        calibration::calcGaze(matrix, 3, 4, 5, x, y);
        QVERIFY(x == 0 && !std::signbit(x));
        QVERIFY(y == 0 && !std::signbit(y));
    }

    // Conversion truncates toward zero, so -2.9 gives -2 and -0.5 gives 0, not -1.
    void pixel_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("2.9") << 2.9 << 2;
        QTest::newRow("-2.9") << -2.9 << -2;
        QTest::newRow("-0.5") << -0.5 << 0;
        QTest::newRow("-1920") << -1920.0 << -1920;
        QTest::newRow("1919.99") << 1919.99 << 1919;
    }

    void pixel()
    {
        QFETCH(double, value);
        QFETCH(int, expected);
        const std::optional<int> p = calibration::pixel(value);
        QVERIFY(p.has_value());
        QCOMPARE(*p, expected);
    }

    // NaN of either sign gives no pixel, rather than some number.
    void pixelOfNaNIsNothing()
    {
        QVERIFY(!calibration::pixel(kNaN).has_value());
        QVERIFY(!calibration::pixel(kNegativeNaN).has_value());
    }

    void pixelPinsHugeValues_data()
    {
        QTest::addColumn<double>("value");
        QTest::newRow("1e10") << 1e10;
        // INT_MAX + 1 is the first whole double beyond the range of int, so it must be clamped and
        // not converted directly.
        QTest::newRow("INT_MAX + 1") << double(INT_MAX) + 1;
        QTest::newRow("1e300") << 1e300;
        QTest::newRow("inf") << kInf;
    }

    void pixelPinsHugeValues()
    {
        QFETCH(double, value);
        // Each value is tried with both signs, and the result must keep the sign.
        for (const double signed_ : {value, -value}) {
            const std::optional<int> p = calibration::pixel(signed_);
            QVERIFY(p.has_value());
            // Beyond any display, yet with room to add a display's size.
            QVERIFY(std::abs(*p) >= 1 << 20);
            // INT_MAX / 4 leaves room to add display sizes without overflowing int.
            QVERIFY(std::abs(*p) <= INT_MAX / 4);
            QCOMPARE(*p > 0, signed_ > 0);
        }
    }

    // Every mirror size in these rows equals the display size divided by 4.5 and truncated: 1920
    // gives 426 and 1024 gives 227. The scale is the whole-number ratio of display to mirror times
    // 1.2: 1920/426 ≈ 4.5 truncates to 4, giving 4.8. A mirror with zero width falls back to a
    // scale of 1.
    void mirror_data()
    {
        QTest::addColumn<QSize>("display");
        QTest::addColumn<QSize>("mirror");
        QTest::addColumn<double>("sx");
        QTest::addColumn<double>("sy");
        QTest::newRow("1920x1080") << QSize(1920, 1080) << QSize(426, 240) << 4 * 1.2 << 4 * 1.2;
        QTest::newRow("1280x1024") << QSize(1280, 1024) << QSize(284, 227) << 4 * 1.2 << 4 * 1.2;
        QTest::newRow("9x14") << QSize(9, 14) << QSize(2, 3) << 4 * 1.2 << 4 * 1.2;
        QTest::newRow("too small for a mirror") << QSize(4, 100) << QSize(0, 22) << 1.0 << 1.0;
    }

    void mirror()
    {
        QFETCH(QSize, display);
        QFETCH(QSize, mirror);
        QFETCH(double, sx);
        QFETCH(double, sy);
        QCOMPARE(calibration::mirrorSize(display), mirror);
        const calibration::MirrorScale scale = calibration::mirrorScale(display, mirror);
        // 4 * 1.2 is computed the same way in the rows, so exact equality is the right comparison
        // here.
        QVERIFY(scale.sx == sx && scale.sy == sy);
    }

    void mirrorScale_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("mirror");
        QTest::addColumn<double>("sx");
        QTest::addColumn<double>("sy");
        // Whole-number ratios, each axis on its own.
        QTest::newRow("3 and 2") << QSize(1000, 500) << QSize(300, 200) << 3 * 1.2 << 2 * 1.2;
        // The height ratio 900/200 = 4.5 truncates to 4, so both axes come out at 4.8.
        QTest::newRow("4 and 4.5") << QSize(1000, 900) << QSize(250, 200) << 4 * 1.2 << 4 * 1.2;
        // A zero or invalid mirror dimension on either axis gives a scale of 1 on both axes, not
        // just on the empty one.
        QTest::newRow("no width") << QSize(1920, 1080) << QSize(0, 240) << 1.0 << 1.0;
        QTest::newRow("no height") << QSize(1920, 1080) << QSize(426, 0) << 1.0 << 1.0;
        QTest::newRow("invalid") << QSize(1920, 1080) << QSize() << 1.0 << 1.0;
    }

    void mirrorScale()
    {
        QFETCH(QSize, window);
        QFETCH(QSize, mirror);
        QFETCH(double, sx);
        QFETCH(double, sy);
        const calibration::MirrorScale scale = calibration::mirrorScale(window, mirror);
        QVERIFY2(scale.sx == sx && scale.sy == sy, qPrintable(QStringLiteral("%1, %2").arg(scale.sx).arg(scale.sy)));
    }

    // The first twelve fitted entries are kept as they are, and the bottom row is always replaced
    // by 0 0 0 1. The NaN placed in entry 14 checks that the bottom row is not read at all.
    void storedMatrix()
    {
        double fitted[16];
        for (int n = 0; n < 16; ++n)
            fitted[n] = n + 0.25;
        fitted[14] = kNaN;
        const std::array<double, 16> stored = calibration::storedMatrix(fitted);
        for (int n = 0; n < 12; ++n)
            QCOMPARE(stored[size_t(n)], n + 0.25);
        QCOMPARE(stored[12], 0.0);
        QCOMPARE(stored[13], 0.0);
        QCOMPARE(stored[14], 0.0);
        QCOMPARE(stored[15], 1.0);
    }

    // The texts follow the default stream format of six significant digits. 0.00012345678 becomes
    // 0.000123457, 1234567 becomes 1.23457e+06, and 999999.5 rounds to seven digits and so
    // switches to 1e+06. 1e-05 takes an exponent while 0.0001 does not, and the signs of zero, NaN
    // and infinity are all kept.
    void streamNumber_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<std::string>("text");
        QTest::newRow("0") << 0.0 << std::string("0");
        QTest::newRow("-0") << -0.0 << std::string("-0");
        QTest::newRow("1") << 1.0 << std::string("1");
        QTest::newRow("138.76") << 138.76 << std::string("138.76");
        QTest::newRow("-138.76") << -138.76 << std::string("-138.76");
        QTest::newRow("six digits") << 0.00012345678 << std::string("0.000123457");
        QTest::newRow("-1.5e6") << -1.5e6 << std::string("-1.5e+06");
        QTest::newRow("1e-05") << 1e-05 << std::string("1e-05");
        QTest::newRow("0.0001") << 0.0001 << std::string("0.0001");
        QTest::newRow("123456") << 123456.0 << std::string("123456");
        QTest::newRow("-123456") << -123456.0 << std::string("-123456");
        QTest::newRow("1234567") << 1234567.0 << std::string("1.23457e+06");
        QTest::newRow("999999.5 rounds up") << 999999.5 << std::string("1e+06");
        QTest::newRow("nan") << kNaN << std::string("nan");
        QTest::newRow("-nan") << kNegativeNaN << std::string("-nan");
        QTest::newRow("inf") << kInf << std::string("inf");
        QTest::newRow("-inf") << -kInf << std::string("-inf");
    }

    void streamNumber()
    {
        QFETCH(double, value);
        QFETCH(std::string, text);
        QCOMPARE(QString::fromStdString(calibration::streamNumber(value)), QString::fromStdString(text));
        // The same whatever the program's locale.
        const GlobalLocale comma(std::locale(std::locale::classic(), new CommaPunct));
        QCOMPARE(QString::fromStdString(calibration::streamNumber(value)), QString::fromStdString(text));
    }

    void calibMatrixBlock()
    {
        const std::array<double, 16> matrix = {1,       -0.5, 0.00012345678, 138.76, 1234567, -1.5e6, 1e-05, 0,
                                               123456, 2.25, -3,            4,      0,       0,      0,     1};
        // The expected text is compared byte for byte. Entries run A11 to A44 row by row, followed
        // by the RPC value passed in and two glint offsets fixed at 0. Spacing such as "RPC =" and
        // the "/>" without a space must stay exactly as written.
        const std::string left = "Calibration Matrices:\n"
                                 "\n"
                                 "<LEFT_EYE>\n"
                                 "\t<Entry A11=\"1\" />\n"
                                 "\t<Entry A12=\"-0.5\" />\n"
                                 "\t<Entry A13=\"0.000123457\" />\n"
                                 "\t<Entry A14=\"138.76\" />\n"
                                 "\t<Entry A21=\"1.23457e+06\" />\n"
                                 "\t<Entry A22=\"-1.5e+06\" />\n"
                                 "\t<Entry A23=\"1e-05\" />\n"
                                 "\t<Entry A24=\"0\" />\n"
                                 "\t<Entry A31=\"123456\" />\n"
                                 "\t<Entry A32=\"2.25\" />\n"
                                 "\t<Entry A33=\"-3\" />\n"
                                 "\t<Entry A34=\"4\" />\n"
                                 "\t<Entry A41=\"0\" />\n"
                                 "\t<Entry A42=\"0\" />\n"
                                 "\t<Entry A43=\"0\" />\n"
                                 "\t<Entry A44=\"1\" />\n"
                                 "\t<Entry RPC =\"138.76\" />\n"
                                 "\t<Entry X_SINGLE_GLINT_OFFSET=\"0\"/>\n"
                                 "\t<Entry Y_SINGLE_GLINT_OFFSET=\"0\"/>\n"
                                 "</LEFT_EYE>\n";
        const auto block = [&matrix](T_EYE eye) {
            return QString::fromStdString(calibration::calibMatrixBlock(eye, matrix, 138.76));
        };
        QCOMPARE(block(EYE_LEFT), QString::fromStdString(left));

        std::string right = left;
        // 10 and 11 are the lengths of "<LEFT_EYE>" and "</LEFT_EYE>"; only the tags differ
        // between the two eyes' blocks.
        right.replace(right.find("<LEFT_EYE>"), 10, "<RIGHT_EYE>");
        right.replace(right.find("</LEFT_EYE>"), 11, "</RIGHT_EYE>");
        QCOMPARE(block(EYE_RIGHT), QString::fromStdString(right));
        // Every other value selects the left eye's tables.
        QCOMPARE(block(static_cast<T_EYE>(7)), QString::fromStdString(left));

        // The block is rebuilt under the comma locale and must still match the left eye's text
        // exactly.
        const GlobalLocale comma(std::locale(std::locale::classic(), new CommaPunct));
        QCOMPARE(block(EYE_LEFT), QString::fromStdString(left));
    }

    // The colours are pinned to exact RGB values, which the pixel comparisons below depend on.
    void colours()
    {
        QCOMPARE(calibration::kGray, qRgb(128, 128, 128));
        QCOMPARE(calibration::kRed, qRgb(255, 0, 0));
        QCOMPARE(calibration::kGreen, qRgb(0, 128, 0));
        QCOMPARE(calibration::kBlack, qRgb(0, 0, 0));
        QCOMPARE(calibration::kBlue, qRgb(0, 0, 255));
        QCOMPARE(calibration::kMintCream, qRgb(245, 255, 250));
    }

    // The square is left = w/2 − r + x and top = h/2 − r + y, with side 2r. The offset row gives
    // 100 − 3 − 50 = 47 and 50 − 3 + 7 = 54. A square that runs past the right edge is returned
    // whole and unclipped, while one starting at −1 on either axis, with a radius of 0 or less, or
    // 2^24 to the left, gives an empty QRect.
    void dotSquare_data()
    {
        QTest::addColumn<QSize>("form");
        QTest::addColumn<int>("radius");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QRect>("square");
        QTest::newRow("centre") << QSize(200, 100) << 10 << QPoint(0, 0) << QRect(90, 40, 20, 20);
        QTest::newRow("odd form halves truncated") << QSize(201, 101) << 10 << QPoint(0, 0) << QRect(90, 40, 20, 20);
        QTest::newRow("offset") << QSize(200, 100) << 3 << QPoint(-50, 7) << QRect(47, 54, 6, 6);
        QTest::newRow("left edge at 0") << QSize(200, 100) << 10 << QPoint(-90, 0) << QRect(0, 40, 20, 20);
        QTest::newRow("top edge at 0") << QSize(200, 100) << 10 << QPoint(0, -40) << QRect(90, 0, 20, 20);
        QTest::newRow("past the right") << QSize(200, 100) << 10 << QPoint(150, 0) << QRect(240, 40, 20, 20);
        QTest::newRow("left edge at -1") << QSize(200, 100) << 10 << QPoint(-91, 0) << QRect();
        QTest::newRow("top edge at -1") << QSize(200, 100) << 10 << QPoint(0, -41) << QRect();
        QTest::newRow("radius 0") << QSize(200, 100) << 0 << QPoint(0, 0) << QRect();
        QTest::newRow("negative radius") << QSize(200, 100) << -3 << QPoint(0, 0) << QRect();
        QTest::newRow("far left") << QSize(200, 100) << 3 << QPoint(-(1 << 24), 0) << QRect();
    }

    void dotSquare()
    {
        QFETCH(QSize, form);
        QFETCH(int, radius);
        QFETCH(QPoint, at);
        QFETCH(QRect, square);
        QCOMPARE(calibration::dotSquare(form, radius, at.x(), at.y()), square);
    }

    // A new canvas reports the requested size, is not opaque, and has alpha 0 at every pixel.
    void newCanvasIsTransparent()
    {
        CalibCanvas canvas(QSize(31, 17));
        QCOMPARE(canvas.size(), QSize(31, 17));
        QVERIFY(!canvas.opaque());
        const QImage &image = canvas.image();
        QCOMPARE(image.size(), QSize(31, 17));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(qAlpha(image.pixel(x, y)), 0);
    }

    void opaque()
    {
        const QSize size(31, 17);
        CalibCanvas canvas(size);
        // A fill one column narrower than the bitmap leaves a transparent column, so the canvas is
        // not yet opaque.
        calibration::paintBackground(QSize(30, 17), canvas, calibration::kGray);
        QVERIFY(!canvas.opaque());
        calibration::paintBackground(size, canvas, calibration::kGray);
        QVERIFY(canvas.opaque());
        // Opaque drawing over an already opaque canvas keeps it opaque.
        calibration::paintBackground(QSize(5, 5), canvas, calibration::kRed);
        calibration::drawCalibDot(size, canvas, calibration::kBlue, 4, 0, 0);
        QVERIFY(canvas.opaque());
        // A form larger than the bitmap covers it too.
        CalibCanvas other(size);
        calibration::paintBackground(QSize(100, 100), other, calibration::kBlue);
        QVERIFY(other.opaque());
        // Filling with a fully transparent colour makes the canvas not opaque again.
        calibration::paintBackground(size, other, qRgba(0, 0, 0, 0));
        QVERIFY(!other.opaque());
    }

    // Dots of every radius up to 40 against the pixel rule, in the middle,
    // clipped at the right or bottom, and touching the left and top edges.
    void dotPixels_data()
    {
        QTest::addColumn<QSize>("form");
        QTest::addColumn<QPoint>("at");
        const QSize form(101, 90);
        QTest::newRow("middle") << form << QPoint(0, 0);
        QTest::newRow("odd offset") << form << QPoint(7, -3);
        QTest::newRow("off the right") << form << QPoint(40, 0);
        QTest::newRow("off the bottom") << form << QPoint(0, 35);
        QTest::newRow("off the corner") << form << QPoint(50, 44);
        // A 160x150 form centres the dot at (80, 75) in the 101x90 bitmap, so the larger radii are
        // clipped at the right and bottom.
        QTest::newRow("form larger than the bitmap") << QSize(160, 150) << QPoint(0, 0);
    }

    // Each radius starts from a fresh canvas and a fresh reference, both filled with mint cream,
    // so one radius cannot affect another.
    void dotPixels()
    {
        QFETCH(QSize, form);
        QFETCH(QPoint, at);
        const QSize size(101, 90);
        for (int radius = 1; radius <= 40; ++radius) {
            CalibCanvas canvas(size);
            EagerCanvas expected(size);
            calibration::paintBackground(size, canvas, calibration::kMintCream);
            expected.fill(size, calibration::kMintCream);
            calibration::drawCalibDot(form, canvas, calibration::kRed, radius, at.x(), at.y());
            expected.dot(form, calibration::kRed, radius, at.x(), at.y());
            const QString difference = firstDifference(canvas.image(), expected.image);
            QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("radius %1: %2").arg(radius).arg(difference)));
        }
    }

    void dotsNotDrawn_data()
    {
        QTest::addColumn<int>("radius");
        QTest::addColumn<QPoint>("at");
        // A 60x40 form: the dot's square starts one pixel left of or above
        // the bitmap, so nothing of it is drawn.
        QTest::newRow("left edge at -1") << 10 << QPoint(-21, 0);
        QTest::newRow("top edge at -1") << 10 << QPoint(0, -11);
        QTest::newRow("radius 0") << 0 << QPoint(0, 0);
        // 30 − 5 + 35 = 60 puts the square's left edge at the bitmap's width, so it lies wholly
        // outside on the right; the next row does the same at the bottom.
        QTest::newRow("beyond the right") << 5 << QPoint(35, 0);
        QTest::newRow("beyond the bottom") << 5 << QPoint(0, 25);
    }

    void dotsNotDrawn()
    {
        QFETCH(int, radius);
        QFETCH(QPoint, at);
        const QSize form(60, 40);
        CalibCanvas canvas(form);
        calibration::paintBackground(form, canvas, calibration::kGray);
        const QImage before = canvas.image();
        calibration::drawCalibDot(form, canvas, calibration::kRed, radius, at.x(), at.y());
        // The whole image is compared, so any stray pixel fails the test.
        QCOMPARE(canvas.image(), before);
    }

    // The canvas puts off drawing; what it shows must still be what drawing
    // everything at once shows, and what it reports as changed must hold
    // every pixel that did change.
    void deferredDrawingMatchesEagerDrawing_data()
    {
        QTest::addColumn<uint32_t>("seed");
        QTest::addColumn<QSize>("size");
        QTest::newRow("seed 1") << 1u << QSize(91, 67);
        QTest::newRow("seed 2") << 2u << QSize(64, 80);
        QTest::newRow("seed 3") << 3u << QSize(120, 45);
        QTest::newRow("seed 4") << 4u << QSize(33, 33);
    }

    void deferredDrawingMatchesEagerDrawing()
    {
        QFETCH(uint32_t, seed);
        QFETCH(QSize, size);
        std::mt19937 rng(seed);
        // pick returns a value from lo to hi inclusive by taking the generator modulo the range's
        // width.
        const auto pick = [&rng](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
        const auto colour = [&] { return kPalette[pick(0, 5)]; };
        // Drawn one after the other, so that a seed gives one sequence with
        // any compiler.
        const auto pickSize = [&](int maxWidth, int maxHeight) {
            const int w = pick(0, maxWidth);
            return QSize(w, pick(0, maxHeight));
        };

        CalibCanvas canvas(size);
        EagerCanvas expected(size);
        QImage shown = canvas.image();
        QRgb background = calibration::kGray;
        QString log;

        // The radius is drawn from 0 to 40 one time in four and from 1 to 6 otherwise. The form is
        // a random size up to twice the bitmap one time in five. The offsets reach ten pixels past
        // half the form, so dots cross every edge and some start left of or above the bitmap.
        const auto dot = [&] {
            const int radius = pick(0, 3) == 0 ? pick(0, 40) : pick(1, 6);
            const QSize form = pick(0, 4) == 0 ? pickSize(2 * size.width(), 2 * size.height()) : size;
            const int x = pick(-form.width() / 2 - 10, form.width() / 2 + 10);
            const int y = pick(-form.height() / 2 - 10, form.height() / 2 + 10);
            const QRgb c = colour();
            calibration::drawCalibDot(form, canvas, c, radius, x, y);
            expected.dot(form, c, radius, x, y);
            log += QStringLiteral(" dot(%1x%2,r%3,%4,%5)")
                       .arg(form.width())
                       .arg(form.height())
                       .arg(radius)
                       .arg(x)
                       .arg(y);
        };

        // Out of 100 per step: 12 are fills covering at least the bitmap, 3 are fills one pixel
        // short on one axis, 2 are bursts of 33 to 70 dots, 63 are single dots, and 20 read the
        // canvas and check it.
        for (int step = 0; step < 4000; ++step) {
            const int op = pick(0, 99);
            if (op < 12) {
                // Mostly the colour the background already has.
                if (pick(0, 3) == 0)
                    background = colour();
                // Adding a random size to the bitmap's size keeps this form at least as large as
                // the bitmap, so the fill covers all of it.
                const QSize form = size + (pick(0, 1) == 0 ? QSize(0, 0) : pickSize(9, 9));
                calibration::paintBackground(form, canvas, background);
                expected.fill(form, background);
                log += QStringLiteral(" fill");
            } else if (op < 15) {
                // One axis is capped one pixel short of the bitmap, so each of these fills leaves
                // part of the old picture showing.
                const QSize form = pick(0, 1) == 0 ? pickSize(size.width() - 1, size.height() + 5)
                                                   : pickSize(size.width() + 5, size.height() - 1);
                const QRgb c = colour();
                calibration::paintBackground(form, canvas, c);
                expected.fill(form, c);
                log += QStringLiteral(" fill(%1x%2)").arg(form.width()).arg(form.height());
            } else if (op < 17) {
                // More dots than the canvas lists.
                for (int n = pick(33, 70); n > 0; --n)
                    dot();
            } else if (op < 80) {
                dot();
            } else {
                // The changed rectangle is read before image(). Once image() has been read,
                // changedSinceImage must be empty, so every read starts a new interval.
                const QRect changed = canvas.changedSinceImage();
                const QImage now = canvas.image();
                const QString context =
                    QStringLiteral("seed %1 step %2, since the last read:%3").arg(seed).arg(step).arg(log.right(600));
                const QString difference = firstDifference(now, expected.image);
                QVERIFY2(difference.isEmpty(), qPrintable(difference + QStringLiteral("; ") + context));
                const QString outside = changeOutside(shown, now, changed);
                QVERIFY2(outside.isEmpty(), qPrintable(outside + QStringLiteral("; ") + context));
                QVERIFY(canvas.changedSinceImage().isEmpty());
                // The image just read becomes the baseline, so the next check only counts changes
                // made after this read.
                shown = now;
                log.clear();
            }
        }
    }

    // The cases the window relies on, one at a time.
    void changedSinceImage_data()
    {
        QTest::addColumn<int>("scenario");
        QTest::newRow("a dot moves on the same background") << 0;
        QTest::newRow("a new background colour") << 1;
        QTest::newRow("a fill smaller than the bitmap") << 2;
        QTest::newRow("more dots than listed") << 3;
        QTest::newRow("more dots than listed after a fill") << 4;
    }

    // Each scenario starts from a gray canvas with a red dot and reads the image, then makes its
    // change. The rectangle read afterwards must hold every pixel that differs.
    void changedSinceImage()
    {
        QFETCH(int, scenario);
        const QSize size(80, 60);
        CalibCanvas canvas(size);
        calibration::paintBackground(size, canvas, calibration::kGray);
        calibration::drawCalibDot(size, canvas, calibration::kRed, 5, -20, -10);
        const QImage before = canvas.image();
        switch (scenario) {
        case 0:
            // Repainting the same background and moving the dot changes both the old and the new
            // dot's pixels, so the rectangle must cover both places.
            calibration::paintBackground(size, canvas, calibration::kGray);
            calibration::drawCalibDot(size, canvas, calibration::kRed, 5, 20, 10);
            break;
        case 1:
            calibration::paintBackground(size, canvas, calibration::kBlue);
            break;
        case 2:
            calibration::paintBackground(QSize(50, 40), canvas, calibration::kBlue);
            break;
        case 3:
            for (int n = 0; n < 40; ++n)
                calibration::drawCalibDot(size, canvas, calibration::kGreen, 2, n - 20, 15);
            break;
        case 4:
            calibration::paintBackground(size, canvas, calibration::kGray);
            for (int n = 0; n < 40; ++n)
                calibration::drawCalibDot(size, canvas, calibration::kGreen, 2, n - 20, 15);
            break;
        }
        const QRect changed = canvas.changedSinceImage();
        const QImage after = canvas.image();
        // The scenario must change some pixel, otherwise the check below would pass without
        // testing anything.
        QVERIFY(after != before);
        const QString outside = changeOutside(before, after, changed);
        QVERIFY2(outside.isEmpty(), qPrintable(outside));
    }
};

// QTEST_MAIN supplies main(), which runs each slot. The class is declared in this .cpp with
// Q_OBJECT, so its moc output has to be included at the end.
QTEST_MAIN(CalibrationCoreTest)
#include "calibration_core_test.moc"
