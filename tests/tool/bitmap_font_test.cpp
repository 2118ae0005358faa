// The label font: glyph placement, scaling, measuring, and clipping at every edge of a view.
#include "bitmap_font.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Checks text drawing, rectangle filling and text measuring by drawing into small pictures and
// comparing them, as rows of characters, with pictures written out in the tests. A Canvas owns the
// pixels and lends a view of its middle to the code under test; art() then turns that middle into
// text, and guardUntouched() looks at the border around it. lines() builds the expected text in
// the form art() gives, with a newline after each row.
constexpr tool::Rgb8 kInk{200, 10, 30};
constexpr uint8_t kPaper = 7;

// A picture with a guard band around the part drawn into, so that a write past the view's edges
// shows up as a changed guard byte (the sanitizer sees no overflow inside one allocation).
struct Canvas {
    // Two pixels on each side. The stride spans both sides, so a write up to four pixels past the
    // right edge lands in this row's guard or in the next row's left one.
    static constexpr int kGuard = 2;
    int width, height;
    std::vector<uint8_t> rgb;

    Canvas(int w, int h)
        : width(w), height(h),
          rgb(static_cast<size_t>(w + 2 * kGuard) * static_cast<size_t>(h + 2 * kGuard) * 3,
              kPaper) {}

    size_t stride() const { return static_cast<size_t>(width + 2 * kGuard) * 3; }
    // Takes coordinates of the drawn part, negative ones down to -kGuard included: the guard is
    // added before the cast to size_t, so they do not wrap. With width 5 the stride is 27 bytes
    // and at(0, 0) is byte 2 * 27 + 2 * 3 = 60.
    const uint8_t* at(int x, int y) const {
        return &rgb[static_cast<size_t>(y + kGuard) * stride() +
                    static_cast<size_t>(x + kGuard) * 3];
    }
    // The view borrows rgb, so the canvas must outlive it.
    tool::RgbView view() { return {const_cast<uint8_t*>(at(0, 0)), width, height, stride()}; }

    // The drawn part as rows of '#' (ink) and '.' (paper).
    std::string art() const {
        std::string s;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = at(x, y);
                const bool ink = p[0] == kInk.r && p[1] == kInk.g && p[2] == kInk.b;
                const bool paper = p[0] == kPaper && p[1] == kPaper && p[2] == kPaper;
                // Ink and paper differ in all three channels, so a pixel written in part, or with
                // its channels swapped, gives '?', which no expected picture contains.
                s += ink ? '#' : paper ? '.' : '?';
            }
            s += '\n';
        }
        return s;
    }
    bool guardUntouched() const {
        for (int y = -kGuard; y < height + kGuard; ++y) {
            for (int x = -kGuard; x < width + kGuard; ++x) {
                if (x >= 0 && x < width && y >= 0 && y < height) continue;
                const uint8_t* p = at(x, y);
                if (p[0] != kPaper || p[1] != kPaper || p[2] != kPaper) return false;
            }
        }
        return true;
    }
};

std::string lines(std::initializer_list<const char*> rows) {
    std::string s;
    for (const char* r : rows)
        s += std::string(r) + '\n';
    return s;
}

TEST(BitmapFont, DrawsGlyphsWhereAndAsLargeAsAsked) {
    struct Case {
        const char* name;
        const char* text;
        int x, y, scale, width, height;
        std::string expected;
    };
    // Font column c starts at x + c * scale, and rows work the same way. For "-" at 1, 1 and scale
    // 2, font row 3 fills y 7 and 8. For "A" at -7, -7 and scale 4, row 3 starts at -7 + 12 = 5,
    // so the crossbar shows only in the last line. For "xyz", x plus one character's width no
    // longer fits an int.
    const Case cases[] = {
        {"a blank column between characters, g's descender below the baseline", "Hg", 0, 0, 1, 11,
         9,
         lines({"#...#......", "#...#......", "#...#..####", "#####.#...#", "#...#.#...#",
                "#...#.#...#", "#...#..####", "..........#", ".......###."})},
        {"each font pixel a square of the scale", "-", 1, 1, 2, 12, 10,
         lines({"............", "............", "............", "............", "............",
                "............", "............", ".##########.", ".##########.", "............"})},
        {"cut at the left and top", "T", -2, -1, 1, 3, 3, lines({"#..", "#..", "#.."})},
        {"cut at the right and bottom", "W", 2, 4, 1, 4, 6,
         lines({"....", "....", "....", "....", "..#.", "..#."})},
        {"cut through scaled pixels", "A", -7, -7, 4, 6, 6,
         lines({"......", "......", "......", "......", "......", "######"})},
        {"outside printable ASCII as '?'", "\x01", 0, 0, 1, 5, 7,
         lines({".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."})},
        {"far outside: nothing, no overflow", "xyz", INT_MAX - 3, INT_MIN + 1, 1000, 4, 4,
         lines({"....", "....", "....", "...."})},
        {"far to the left: nothing", "abc", INT_MIN, 0, 3, 4, 4,
         lines({"....", "....", "....", "...."})},
    };
    for (const Case& c : cases) {
        Canvas canvas(c.width, c.height);
        tool::drawText(canvas.view(), c.x, c.y, c.text, kInk, c.scale);
        EXPECT_EQ(canvas.art(), c.expected) << c.name;
        EXPECT_TRUE(canvas.guardUntouched()) << c.name;
    }
}

TEST(BitmapFont, DrawingIntoAPartStaysInsideIt) {
    Canvas canvas(5, 9);
    // The part covers x 1 to 3, so the crossbar of the H stops there and x 4 stays paper, although
    // the canvas has room for it.
    tool::drawText(tool::subView(canvas.view(), 1, 0, 3, 100), 0, 0, "H", kInk, 1);
    EXPECT_EQ(canvas.art(), lines({".#...", ".#...", ".#...", ".###.", ".#...", ".#...", ".#...",
                                   ".....", "....."}));

    Canvas filled(4, 3);
    tool::fillRect(filled.view(), -1, 1, 3, 10, kInk);
    // Six rows from -5 reach only row 0, and column 3 is the canvas's last, so the part shrinks to
    // one pixel and the oversized fill sets just that one.
    tool::fillRect(tool::subView(filled.view(), 3, -5, 9, 6), 0, 0, 50, 50, kInk);
    EXPECT_EQ(filled.art(), lines({"...#", "##..", "##.."}));
    EXPECT_TRUE(filled.guardUntouched());
}

TEST(BitmapFont, MeasuresWhatItDraws) {
    struct Case {
        const char* text;
        int scale, width;
    };
    // n characters take n * 6 - 1 font columns, as no gap follows the last one, and an empty text
    // takes 0. Scale 0 measures like scale 1.
    for (const Case& c : {Case{"", 3, 0}, Case{"a", 1, 5}, Case{"ab", 1, 11},
                          Case{"frame 12", 3, (8 * 6 - 1) * 3}, Case{"x", 0, 5}}) {
        EXPECT_EQ(tool::textWidth(c.text, c.scale), c.width) << c.text << " at " << c.scale;
        // The measured box holds every pixel drawn, the last column included.
        Canvas canvas(c.width + 1, tool::textHeight(c.scale) + 1);
        tool::drawText(canvas.view(), 0, 0, c.text, kInk, c.scale);
        const std::string art = canvas.art();
        // Column c.width is the first one beyond the measured box. A row of art() is canvas.width
        // + 1 characters long because of its newline; the last row is left to the check after the
        // loop.
        for (size_t row = 0; row + 1 < static_cast<size_t>(canvas.height); ++row) {
            EXPECT_EQ(
                art[row * static_cast<size_t>(canvas.width + 1) + static_cast<size_t>(c.width)],
                '.')
                << c.text;
        }
        EXPECT_EQ(art.substr(art.size() - static_cast<size_t>(canvas.width + 1)),
                  std::string(static_cast<size_t>(canvas.width), '.') + '\n')
            << c.text;
    }
    // Nine font rows, descender included, at 2 pixels each.
    EXPECT_EQ(tool::textHeight(2), 18);
}

} // namespace
