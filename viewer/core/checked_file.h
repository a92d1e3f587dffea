// A file written through the system calls themselves, so that a failure is
// known together with its reason: an open, write or close that fails (no
// permission, a full disk, an I/O error) is kept, the first one only, and
// nothing more is written after it.
#pragma once

#include <string>
#include <string_view>

class CheckedFile {
public:
    // Opens path for writing, created or truncated; other processes may
    // have it open too.
    explicit CheckedFile(const std::string &path);
    // Closes a file still open; a failure then goes untold.
    ~CheckedFile();
    CheckedFile(const CheckedFile &) = delete;
    CheckedFile &operator=(const CheckedFile &) = delete;

    bool isOpen() const { return descriptor_ >= 0; }
    // Writes all of text, short writes and interruptions taken care of.
    // Does nothing once something has failed.
    void write(std::string_view text);
    // Closes the file; does nothing when it is not open.
    void close();
    // The reason of the first failure (the system's text for its error
    // number), or empty while nothing has failed.
    const std::string &failure() const { return failure_; }

private:
    void fail(int error);

    int descriptor_ = -1;
    std::string failure_;
};
