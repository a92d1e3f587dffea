/*
 * Gathers a recording's lines in a fixed buffer and hands them to a CheckedFile in few writes,
 * flushing first whenever the next piece might not fit. flush and close report success while the
 * file's failure() is empty.
 */
#include "sample_recording.h"

#include <cstring>

bool SampleRecordingFile::open(const std::string &path)
{
    // Reopening closes the earlier file first, flushing its gathered lines into it.
    close();
    file_.emplace(path);
    used_ = 0;
    return file_->isOpen();
}

void SampleRecordingFile::append(std::string_view text)
{
    if (!isOpen() || failed())
        return;
    if (used_ + text.size() > buffer_.size())
        flush();
    // Text larger than the whole buffer is written directly, after the flush, so order is kept.
    if (text.size() > buffer_.size()) {
        file_->write(text);
        return;
    }
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
}

void SampleRecordingFile::appendHeader(bool calibrated)
{
    append(sample_file::headerLine(calibrated));
}

void SampleRecordingFile::appendSample(const T_RESULTS_STRUCT &sample, bool calibrated)
{
    if (!isOpen() || failed())
        return;
    // The worst-case line length is reserved so formatDataLine writes straight into the buffer.
    if (used_ + sample_file::kMaxLineLength > buffer_.size())
        flush();
    used_ += sample_file::formatDataLine(sample, calibrated, buffer_.data() + used_);
}

bool SampleRecordingFile::flush()
{
    if (isOpen() && used_ > 0)
        file_->write(std::string_view(buffer_.data(), used_));
    // used_ is reset even when no file is open, so gathered text is dropped.
    used_ = 0;
    return !failed();
}

bool SampleRecordingFile::close()
{
    if (!file_)
        return true;
    flush();
    file_->close();
    const bool ok = !failed();
    return ok;
}
