// A small fixed-width bitmap font for labels on 8-bit RGB pictures (the preview, plots): the
// printable ASCII characters, each 5 x 9 pixels, drawn at any whole-number scale.
#ifndef MOTTLE_TOOLS_BITMAP_FONT_H
#define MOTTLE_TOOLS_BITMAP_FONT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tool {

// Glyph cells at scale 1: capitals and digits fill the top 7 rows, the last 2 hold descenders
// (g, j, p, q, y, the comma). Characters stand kFontAdvance apart, one blank column between them.
constexpr int kFontWidth = 5;
constexpr int kFontHeight = 9;
constexpr int kFontAdvance = kFontWidth + 1;

struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
};

// An RGB picture in memory, 3 bytes a pixel, rows top to bottom and stride bytes apart. Drawing
// clips to it, so a view of part of a picture (data moved to its corner) keeps text inside that
// part.
struct RgbView {
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;
};

// The part of view from (x, y), width by height pixels, cut to the view.
RgbView subView(const RgbView& view, int x, int y, int width, int height);

// Width and height in pixels of text drawn at scale (below 1 counts as 1); no gap after the
// last character. Every character takes the same width, so the width is that of its length.
int textWidth(std::string_view text, int scale);
int textHeight(int scale);

// Draws text with its top left corner at (x, y), each font pixel as a scale x scale square of
// colour; only the glyphs' pixels are set, the background stays. Characters outside printable
// ASCII are drawn as '?'. Parts outside the view are left out.
void drawText(const RgbView& view, int x, int y, std::string_view text, Rgb8 colour, int scale);

// Fills the rectangle, cut to the view.
void fillRect(const RgbView& view, int x, int y, int width, int height, Rgb8 colour);

} // namespace tool

#endif // MOTTLE_TOOLS_BITMAP_FONT_H
