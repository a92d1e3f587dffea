// The file a sample recording writes: its lines gathered in a buffer made
// once, and written out with one system call per tick, so that a program
// that is killed loses no more than the tick it was in, and a write that
// fails (a full disk, an I/O error) is known at once, with its reason.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "checked_file.h"
#include "ocuvia.h"
#include "sample_file.h"

class SampleRecordingFile {
public:
    // Room for a whole library queue of 1000 samples at the longest line,
    // so that even the tick after a long blocking call writes once.
    static constexpr size_t kBufferSize = 1000 * sample_file::kMaxLineLength + 4096;

    // Opens path, created or truncated; false when it could not be opened
    // (failure() says why). A file still open is closed first.
    bool open(const std::string &path);
    bool isOpen() const { return file_.has_value() && file_->isOpen(); }
    // Gathered until the next flush; written out first when the buffer is
    // full. Nothing is gathered once a write has failed.
    void appendHeader(bool calibrated);
    void appendSample(const T_RESULTS_STRUCT &sample, bool calibrated);
    // Writes out what is gathered; false when this or an earlier write
    // failed.
    bool flush();
    // Flushes and closes; false when anything failed, the close included.
    bool close();
    // The reason of the first failure, or empty.
    std::string failure() const { return file_ ? file_->failure() : std::string(); }

private:
    void append(std::string_view text);
    bool failed() const { return file_ && !file_->failure().empty(); }

    std::optional<CheckedFile> file_;
    std::array<char, kBufferSize> buffer_;
    size_t used_ = 0;
};
