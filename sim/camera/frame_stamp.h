// The frame number stamped into every frame of the virtual camera, so that a
// recording can be matched frame by frame to what the camera produced.
//
// 32 blocks of 8 x 8 pixels along the bottom-left of the frame, on the 8 x 8
// grid JPEG compresses in, bit 31 first: white is 1, black is 0. Reading
// averages each block's centre 4 x 4 pixels, which survives JPEG at its
// default quality. Frames must be at least 256 pixels wide and 8 high.
#pragma once

#include <cstdint>
#include <cstring>

namespace ocuvia_sim {

inline constexpr int kFrameStampBlock = 8;
inline constexpr int kFrameStampBits = 32;
inline constexpr int kFrameStampWidth = kFrameStampBlock * kFrameStampBits;

// First row of the stamp: the last whole block row of the frame.
inline int frameStampTop(int height) { return (height - kFrameStampBlock) / kFrameStampBlock * kFrameStampBlock; }

inline void writeFrameStamp(uint8_t *gray, int width, int height, int stride, uint32_t frame) {
    if (width < kFrameStampWidth || height < kFrameStampBlock) return;
    const int top = frameStampTop(height);
    for (int row = 0; row < kFrameStampBlock; ++row) {
        uint8_t *line = gray + static_cast<std::ptrdiff_t>(top + row) * stride;
        for (int bit = 0; bit < kFrameStampBits; ++bit) {
            const bool one = (frame >> (kFrameStampBits - 1 - bit)) & 1u;
            std::memset(line + bit * kFrameStampBlock, one ? 255 : 0, kFrameStampBlock);
        }
    }
}

inline uint32_t readFrameStamp(const uint8_t *gray, int width, int height, int stride) {
    if (width < kFrameStampWidth || height < kFrameStampBlock) return 0;
    const int top = frameStampTop(height);
    uint32_t frame = 0;
    for (int bit = 0; bit < kFrameStampBits; ++bit) {
        int sum = 0;
        for (int row = 2; row < 6; ++row) {
            const uint8_t *p = gray + static_cast<std::ptrdiff_t>(top + row) * stride + bit * kFrameStampBlock + 2;
            sum += p[0] + p[1] + p[2] + p[3];
        }
        frame = (frame << 1) | (sum >= 128 * 16 ? 1u : 0u);
    }
    return frame;
}

}  // namespace ocuvia_sim
