// The text of the sample files and the recordings' default names: plain
// functions, so that the formats are checked without a window.
#pragma once

#include <QString>

#include <cstddef>
#include <ctime>
#include <functional>
#include <string_view>

#include "ocuvia.h"

namespace sample_file {

// A header line, with its line end, for raw or calibrated data.
std::string_view headerLine(bool calibrated);

// The longest data line: nine values of at most 20 characters each, their
// separators and the line end.
constexpr size_t kMaxLineLength = 9 * 20 + 8 * 2 + 1;

// Writes one sample's data line, with its line end, into buffer (at least
// kMaxLineLength bytes) and returns its length. The frame counter is an
// unsigned decimal; each single-precision value is written as C's "%g"
// writes it (six significant digits), whatever the locale, and values that
// are not finite as "nan", "inf" and "-inf".
size_t formatDataLine(const T_RESULTS_STRUCT &sample, bool calibrated, char *buffer);

// "%Y-%m-%dT%H%M%S" of a local time.
QString dateTimeText(const std::tm &local);

// "OcuviaData_" + the local time now + ".txt".
QString suggestedDataFileName();

// test0.avi to test9.avi for the first ten starts of a run, then test10.avi
// and on.
QString defaultVideoFileName(int32_t starts);

// Where a cancelled dialog records without replacing an earlier file: the
// first name that `exists` says is free among the suggested data file name
// and the same with "_2", "_3", ... before ".txt".
QString freeDataFileName(const QString &suggested, const std::function<bool(const QString &)> &exists);

// The same for video: the default name of this start (test<starts>.avi),
// else the next default names on.
QString freeVideoFileName(int32_t starts, const std::function<bool(const QString &)> &exists);

// What a file looked like at one moment: whether it was there, and what
// changes with every write (its inode, size and change times).
struct FileStamp {
    bool exists = false;
    unsigned long long inode = 0;
    long long size = 0;
    long long modifiedNs = 0;
    long long changedNs = 0;
    bool operator==(const FileStamp &) const = default;
};
FileStamp stampOf(const QString &path);

// Whether new data reached a file between two stamps: it holds something,
// and it is not the file, untouched, that was there before.
bool gotNewData(const FileStamp &before, const FileStamp &after);

// The path buffer the library takes holds 511 bytes of text and its NUL.
constexpr size_t kVideoPathBufferSize = 512;

}  // namespace sample_file
