#include "checked_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

CheckedFile::CheckedFile(const std::string &path)
{
    descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor_ < 0)
        fail(errno);
}

CheckedFile::~CheckedFile()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

void CheckedFile::write(std::string_view text)
{
    while (descriptor_ >= 0 && failure_.empty() && !text.empty()) {
        const ssize_t written = ::write(descriptor_, text.data(), text.size());
        if (written < 0) {
            if (errno != EINTR)
                fail(errno);
            continue;
        }
        if (written == 0) {
            // Nothing taken and no reason given: not worth waiting on.
            fail(EIO);
            break;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
}

void CheckedFile::close()
{
    if (descriptor_ < 0)
        return;
    // Not retried on EINTR: Linux has released the descriptor whatever
    // close returns, and it may already belong to another file.
    const int result = ::close(descriptor_);
    descriptor_ = -1;
    if (result != 0 && errno != EINTR)
        fail(errno);
}

void CheckedFile::fail(int error)
{
    if (failure_.empty())
        failure_ = std::strerror(error);
}
