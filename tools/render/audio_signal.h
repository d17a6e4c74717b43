// Planar audio in memory: what the renderer reads, processes and writes.
#pragma once

#include <cstdint>
#include <vector>

struct AudioSignal {
    uint32_t sampleRate = 0;
    std::vector<std::vector<float>> channels;  // each the same length

    int channelCount() const { return static_cast<int>(channels.size()); }
    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};
