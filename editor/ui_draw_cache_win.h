// GDI+ objects that drawing outside the editor (the update badge and banner) keeps while
// the editor hands it this cache: fonts by face, size and weight, string formats by
// layout, solid brushes by colour and pens by colour and width, made on first use with
// the same calls as the drawing would make for itself, so they draw the same pixels.
// Owned by whoever hands it out; user-interface thread.
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>

struct UiDrawCache {
    std::map<std::tuple<std::wstring, float, bool>, Gdiplus::GpFont*> fonts;  // face, pixels, bold
    std::map<int, Gdiplus::GpStringFormat*> formats;                          // the caller's layout key
    std::unordered_map<uint32_t, Gdiplus::GpSolidFill*> brushes;              // colour
    std::map<std::pair<uint32_t, float>, Gdiplus::GpPen*> pens;               // colour, width
};

// Deletes every object and empties the cache.
void releaseUiDrawCache(UiDrawCache& cache);
