// Runs a call with standard output sent to /dev/null: the library prints
// while opening and fitting, and the benchmark's results go to standard
// output too.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

template <typename Call>
auto withQuietStdout(Call call) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    auto result = call();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(devNull);
    close(saved);
    return result;
}
