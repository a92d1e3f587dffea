/*
 * Produces the text of sample files and the names of recordings. Header and data lines are
 * formatted into a caller's buffer independently of the locale, one data value per header column.
 * File names come from the local time or from the start count, and the free-name searches ask the
 * caller's exists predicate until it reports a name free or the try limit is reached. stampOf
 * reads a file's inode, size and times through stat, so that gotNewData can compare a stamp taken
 * before recording with one taken after.
 */
#include "sample_file.h"

#include <QFile>

#include <charconv>
#include <cmath>
#include <cstring>

#include <sys/stat.h>

namespace sample_file {

std::string_view headerLine(bool calibrated)
{
    // Calibrated data takes screen columns and raw data gaze columns; the nine names follow the
    // order formatDataLine writes in.
    return calibrated ? "Framecount, LeftScreenX, LeftScreenY, RightScreenX, RightScreenY, LeftPupilWidth, "
                        "LeftPupilHeight, RightPupilWidth, RightPupilHeight\n"
                      : "Framecount, LeftGazeX, LeftGazeY, RightGazeX, RightGazeY, LeftPupilWidth, "
                        "LeftPupilHeight, RightPupilWidth, RightPupilHeight\n";
}

namespace {

// std::to_chars writes what printf writes in the C locale, never a comma.
char *writeValue(char *out, float value)
{
    if (std::isnan(value)) {
        // Every NaN, whatever its sign bit, is written as plain "nan".
        std::memcpy(out, "nan", 3);
        return out + 3;
    }
    // General format at precision 6 matches "%g": 1234567 becomes "1.23457e+06" and 0.0001 stays
    // "0.0001"; the returned ptr is the end of what was written.
    return std::to_chars(out, out + 20, static_cast<double>(value), std::chars_format::general, 6).ptr;
}

}  // namespace

size_t formatDataLine(const T_RESULTS_STRUCT &sample, bool calibrated, char *buffer)
{
    // A 64-bit counter has at most 20 decimal digits, which is the room given here.
    char *out = std::to_chars(buffer, buffer + 20, sample.frameCount).ptr;
    const float values[8] = {
        calibrated ? sample.leftScreenX : sample.leftGazeX,   calibrated ? sample.leftScreenY : sample.leftGazeY,
        calibrated ? sample.rightScreenX : sample.rightGazeX, calibrated ? sample.rightScreenY : sample.rightGazeY,
        sample.leftPupilWidth,                                sample.leftPupilHeight,
        sample.rightPupilWidth,                               sample.rightPupilHeight,
    };
    // Each value is preceded by ", ", so the line never ends in a separator.
    for (float value : values) {
        *out++ = ',';
        *out++ = ' ';
        out = writeValue(out, value);
    }
    *out++ = '\n';
    // No NUL is written; the length covers the line end only.
    return static_cast<size_t>(out - buffer);
}

QString dateTimeText(const std::tm &local)
{
    char text[80];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H%M%S", &local);
    return QString::fromLatin1(text, static_cast<qsizetype>(length));
}

QString suggestedDataFileName()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills local rather than a shared static result.
    localtime_r(&now, &local);
    return QStringLiteral("OcuviaData_") + dateTimeText(local) + QStringLiteral(".txt");
}

QString defaultVideoFileName(int32_t starts)
{
    return QStringLiteral("test%1.avi").arg(starts);
}

namespace {

// Far more names than a folder will ever hold of one kind; past them the
// last one is taken rather than looking for ever.
constexpr int kMostNamesTried = 100000;

}  // namespace

QString freeDataFileName(const QString &suggested, const std::function<bool(const QString &)> &exists)
{
    const QString suffix = QStringLiteral(".txt");
    // Only a trailing ".txt" is split off: "a.txt" goes on to "a_2.txt", but "a.csv" goes on to
    // "a.csv_2".
    const QString stem = suggested.endsWith(suffix) ? suggested.chopped(suffix.size()) : suggested;
    const QString extension = suggested.endsWith(suffix) ? suffix : QString();
    QString name = suggested;
    // After kMostNamesTried the last name tried is returned even if it exists.
    for (int n = 2; exists(name) && n <= kMostNamesTried; ++n)
        name = stem + QStringLiteral("_%1").arg(n) + extension;
    return name;
}

QString freeVideoFileName(int32_t starts, const std::function<bool(const QString &)> &exists)
{
    QString name = defaultVideoFileName(starts);
    // With starts 3, when test3.avi and test4.avi exist, test5.avi is returned.
    for (int n = 1; exists(name) && n <= kMostNamesTried; ++n)
        name = defaultVideoFileName(starts + n);
    return name;
}

FileStamp stampOf(const QString &path)
{
    struct stat info {};
    // A failed stat, such as for a missing file, gives a default stamp with exists false.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // Seconds and nanoseconds are joined into one count, so stamps compare by equality alone.
    const auto ns = [](const timespec &t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; };
    return {true, static_cast<unsigned long long>(info.st_ino), static_cast<long long>(info.st_size),
            ns(info.st_mtim), ns(info.st_ctim)};
}

bool gotNewData(const FileStamp &before, const FileStamp &after)
{
    // An empty file never counts; any changed field does, so a rewrite of the same size with new
    // times counts, and so does a replacement with a new inode.
    return after.exists && after.size > 0 && after != before;
}

}  // namespace sample_file
