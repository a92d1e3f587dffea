// When the virtual tracker made each report, by its counter: what host
// times are checked against. The tracker tells it from whichever thread
// reads it, so the record is guarded.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

class MadeTimes {
public:
    void record(uint64_t report, std::chrono::steady_clock::time_point when) {
        const std::lock_guard lock(mutex_);
        made_[report] = std::chrono::duration<double>(when.time_since_epoch()).count();
    }
    // Seconds on the steady clock; false for a report never made.
    bool find(uint64_t report, double &when) {
        const std::lock_guard lock(mutex_);
        const auto found = made_.find(report);
        if (found == made_.end()) return false;
        when = found->second;
        return true;
    }

private:
    std::mutex mutex_;
    std::map<uint64_t, double> made_;
};
