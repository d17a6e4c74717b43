// The persistent state as one short ASCII text, locale-independent.
#pragma once

#include <cstddef>
#include <string>

struct PluginInstance;

constexpr const char* kChunkPrefix = "FENROWDESIGNER_V1:";
constexpr std::size_t kChunkPrefixLength = 18;
constexpr std::size_t kRawChunkBytes = 48;  // twelve little-endian floats

std::string buildStateChunk(const PluginInstance* instance);

// True when the text form was recognised and applied. Never reads beyond size bytes.
bool applyStateChunk(PluginInstance* instance, const void* data, std::size_t size);

// The raw-float fallback: twelve little-endian floats, each clamped. Needs 48 bytes.
bool applyRawFloatChunk(PluginInstance* instance, const void* data, std::size_t size);
