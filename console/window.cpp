// Which rows of the screen a window shows and where, and a frame drawn there.
#include "window.h"

#include <string>

namespace con {
namespace {

bool holds_something(const Frame& f, int y) {
    for (int x = 0; x < cols; ++x) {
        Cell c = f.at(x, y);
        if (!blank(c) || bg_of(c.attr) != 0) return true;
    }
    return false;
}

} // namespace

bool window_fits(int width, int height) { return width >= cols && height >= min_rows; }

Area viewport_for(int width, int height, const Frame& f) {
    Area v;
    v.width = width;
    v.height = height;
    v.left = width > cols ? (width - cols) / 2 : 0;
    if (height >= rows) {
        v.top = (height - rows) / 2;
        return v;
    }
    v.count = height;
    // The placements that show the cursor's row: first row from lowest to highest.
    const int lowest = f.cy - height + 1 > 0 ? f.cy - height + 1 : 0;
    const int highest = f.cy < rows - height ? f.cy : rows - height;
    bool something[rows];
    for (int y = 0; y < rows; ++y) something[y] = holds_something(f, y);
    int shown = 0;
    for (int y = lowest; y < lowest + height; ++y) shown += something[y];
    int best = lowest, best_shown = shown;
    for (int first = lowest + 1; first <= highest; ++first) {
        shown += something[first + height - 1] - something[first - 1];
        if (shown > best_shown) {
            best = first;
            best_shown = shown;
        }
    }
    v.first = best;
    return v;
}

void show_in_window(TermView& view, bool& notice_shown, int width, int height, const Frame& f,
                    int scrolled, int bells, const RenderOptions& opt, std::string& out) {
    if (!window_fits(width, height)) {
        view.valid = false;
        if (!notice_shown) out += size_notice(width, height, opt);
        if (bells > 0) out += '\a';
        notice_shown = true;
        return;
    }
    const Area area = viewport_for(width, height, f);
    if (area != view.area) view.valid = false;
    view.area = area;
    if (!view.valid) {
        // The scrolling region is the rows the window shows; a resize may have reset it.
        out += "\x1b[" + std::to_string(area.top + 1) + ";" + std::to_string(area.top + area.count) + "r\x1b[?7l";
    }
    render(view, f, scrolled, bells, opt, out);
    notice_shown = false;
}

} // namespace con
