// UI thread.
#include "editor/ui_draw_cache_win.h"

// Must run before GDI+ is shut down, as the objects belong to it.
void releaseUiDrawCache(UiDrawCache& cache) {
    using namespace Gdiplus::DllExports;
    for (auto& f : cache.fonts)
        if (f.second) GdipDeleteFont(f.second);
    for (auto& f : cache.formats)
        if (f.second) GdipDeleteStringFormat(f.second);
    for (auto& b : cache.brushes)
        if (b.second) GdipDeleteBrush(b.second);
    for (auto& p : cache.pens)
        if (p.second) GdipDeletePen(p.second);
    // Drops the deleted pointers, so a second call finds nothing to delete and the cache can be
    // filled again.
    cache = UiDrawCache{};
}
