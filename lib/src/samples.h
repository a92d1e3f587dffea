// Tracking samples: decoding of tracking reports and the sample queue.
//
// Everything here is fixed-size and allocation-free; the queue is one ring
// of 1000 samples for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ocuvia.h"
#include "protocol.h"

namespace ocuvia {

// Decodes one 64-byte report into sample, which must be all zeros.
// Returns false, and leaves sample alone, when the report is not a tracking
// report (id 200 or 201). Decoding also rewrites bits 4-7 of each block's
// status word in report with that block's glint count, so a decoded buffer
// carries the count its tracked flag was derived from.
bool decodeReport(uint8_t *report, T_RESULTS_STRUCT &sample);

// Ring of the newest 1000 samples. When full, a push drops the oldest.
class ResultQueue {
public:
    static constexpr int32_t kCapacity = 1000;

    // Claims the entry for the next sample, zeroed, with the host clock's
    // tag (0 unless given); drops the oldest sample when the queue is full.
    T_RESULTS_STRUCT &claim(uint32_t tag = 0);
    void push(const T_RESULTS_STRUCT &sample) { claim() = sample; }
    // Copies the oldest sample out and removes it; false when empty.
    bool pop(T_RESULTS_STRUCT &out);
    // The same, with the sample's tag.
    bool pop(T_RESULTS_STRUCT &out, uint32_t &tag);
    // Sets, or ors bits into, the newest `count` samples' tags (fewer when
    // fewer are queued).
    void setNewestTags(int32_t count, uint32_t tag);
    void markNewestTags(int32_t count, uint32_t bits);
    // Zeroes every entry and both indices.
    void clear();
    int32_t count() const { return count_; }

private:
    T_RESULTS_STRUCT entries_[kCapacity] = {};
    uint32_t tags_[kCapacity] = {};
    int32_t writeIndex_ = 0;
    int32_t readIndex_ = 0;
    int32_t count_ = 0;
};

extern ResultQueue resultQueue;

// Report intake: a tracking report becomes one sample (two on the Vista
// model, whose report carries two successive frames of one eye); any other
// report is dropped. Returns the samples queued; *reportCounter is the
// report's own frame counter then.
int ingestReport(uint8_t *report, OCUVIA_MODEL model, uint64_t *reportCounter = nullptr);

}  // namespace ocuvia
