#include "plugin/state_chunk.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "plugin/plugin_instance.h"

namespace {

bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const char* skipSpace(const char* p, const char* end) {
    while (p < end && isCSpace(*p)) ++p;
    return p;
}

// Reads an integer as "%d" does: leading white space and a sign. False when no digit follows.
bool readDecimal(const char* p, const char* end, long long& value) {
    p = skipSpace(p, end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p >= end || *p < '0' || *p > '9') return false;
    long long v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        if (v < 1000000000000LL) v = v * 10 + (*p - '0');  // saturate: only 0..29 matter
    }
    value = negative ? -v : v;
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// For a number that a double cannot hold: whether it is too large (rather than too small),
// from the place of its first significant digit and its exponent.
bool tooLarge(const char* p, const char* end) {
    long long magnitude = 0;
    bool significant = false;
    for (; p < end && isDigit(*p); ++p) {
        if (*p != '0') significant = true;
        if (significant) ++magnitude;
    }
    if (p < end && *p == '.') {
        for (++p; p < end && isDigit(*p); ++p) {
            if (significant) continue;
            if (*p != '0') significant = true;
            --magnitude;
        }
    }
    long long exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        for (; p < end && isDigit(*p); ++p)
            if (exponent < 1000000000LL) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

// Reads a number as atof does in the "C" locale, whatever locale the host has set: white
// space, one sign, digits, a decimal point, an exponent. No number reads as 0; one too
// large for a double as infinity, one too small as 0. The same on every platform: texts
// that only some C libraries read as numbers ("inf", "nan", "0x1p-1") read as 0.
double readFloat(const char* p, const char* end) {
    p = skipSpace(p, end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p >= end || !(isDigit(*p) || *p == '.')) return 0.0;
    double value = 0.0;
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        value = tooLarge(p, result.ptr) ? HUGE_VAL : 0.0;
    else if (result.ec != std::errc())
        value = 0.0;
    return negative ? -value : value;
}

}  // namespace

std::string buildStateChunk(const PluginInstance* instance) {
    if (!instance) return std::string();
    std::string text = kChunkPrefix;
    text += std::to_string(instance->currentProgram);
    text += ':';
    for (float value : instance->params) {
        text += formatFixed(value, 6);
        text += ',';
    }
    return text;
}

bool applyStateChunk(PluginInstance* instance, const void* data, std::size_t size) {
    if (!instance || !data || size <= 17) return false;
    const char* begin = static_cast<const char*>(data);
    const char* end = begin + size;
    if (const void* zero = std::memchr(begin, '\0', size)) end = static_cast<const char*>(zero);
    if (static_cast<std::size_t>(end - begin) < kChunkPrefixLength ||
        std::memcmp(begin, kChunkPrefix, kChunkPrefixLength) != 0)
        return false;
    const char* afterPrefix = begin + kChunkPrefixLength;
    long long program = 0;
    if (!readDecimal(afterPrefix, end, program)) return false;
    if (isValidProgramNumber(program)) instance->currentProgram = static_cast<int32_t>(program);

    const char* colon = static_cast<const char*>(std::memchr(afterPrefix, ':', end - afterPrefix));
    if (colon) {
        const char* field = colon + 1;
        for (int i = 0; i < kNumParameters; ++i) {
            if (field >= end) break;
            // A field that reads as NaN stores 0: NaN must never reach the engine.
            instance->params[i] = clampNormalised(static_cast<float>(readFloat(field, end)));
            const char* comma = static_cast<const char*>(std::memchr(field, ',', end - field));
            if (!comma) break;
            field = comma + 1;
        }
    }
    instance->activeSlot = slotFromNormalised(instance->params[kParamPreset]);
    fillSlotsFromParameters(*instance);
    return true;
}

bool applyRawFloatChunk(PluginInstance* instance, const void* data, std::size_t size) {
    if (!instance || !data || size < kRawChunkBytes) return false;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (int i = 0; i < kNumParameters; ++i) {
        const unsigned char* b = bytes + 4 * i;
        const uint32_t bits = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                              (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        instance->params[i] = clampNormalised(value);
    }
    return true;
}
