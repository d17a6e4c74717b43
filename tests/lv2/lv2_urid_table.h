// The test hosts' URID map (and unmap, which lilv needs to write a state as Turtle): URIs
// numbered from 1 in the order they are first asked for. Not for the audio thread (it
// allocates); the plug-in maps its URIs when it is instantiated.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <string>
#include <vector>

struct UridTable {
    std::vector<std::string> uris;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                         auto& t = *static_cast<UridTable*>(h);
                         for (size_t i = 0; i < t.uris.size(); ++i)
                             if (t.uris[i] == uri) return static_cast<LV2_URID>(i + 1);
                         t.uris.emplace_back(uri);
                         return static_cast<LV2_URID>(t.uris.size());
                     }};
    LV2_URID_Unmap unmap{this, [](LV2_URID_Unmap_Handle h, LV2_URID urid) -> const char* {
                             auto& t = *static_cast<UridTable*>(h);
                             return urid >= 1 && urid <= t.uris.size() ? t.uris[urid - 1].c_str() : nullptr;
                         }};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
    const LV2_Feature* features[3] = {&mapFeature, &unmapFeature, nullptr};
    // Only the one feature the plug-in requires.
    const LV2_Feature* mapOnly[2] = {&mapFeature, nullptr};
};
