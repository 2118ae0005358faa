/*
 * Turns host frames into 8-bit RGB pictures, lays two of them out as a labelled comparison, and
 * writes the result as a PNG. frameToRgb reads samples through PlaneReader, which hides the bit
 * depth, so each pixel family needs only its own addressing. composePreview takes two such
 * pictures of equal size and places them with previewGeometry. writePng passes the finished
 * picture to libpng, whose errors come back by longjmp, so the objects with destructors are kept
 * outside the function that calls setjmp.
 */
#include "preview.h"

#include "bitmap_font.h"
#include "host.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#ifdef MOTTLE_HAVE_PNG
#include <png.h>
#endif

namespace tool {
namespace {

// Rounds and clamps before narrowing, so that matrix results outside the range saturate instead of
// wrapping: 300 gives 255 and -4 gives 0.
uint8_t toByte(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Reads samples of one plane in 8-bit units, whatever the depth: integer formats are scaled down
// from their bit depth, floats (0..1, chroma centred on 0) up to 0..255.
struct PlaneReader {
    const BYTE* base = nullptr;
    int pitch = 0;
    int componentSize = 1;
    double scale = 1.0;
    double offset = 0.0;

    // x counts samples, not bytes, while pitch is in bytes. The wider samples are copied out with
    // memcpy, which needs no alignment of the row.
    double at(int x, int y) const {
        const BYTE* row = base + static_cast<ptrdiff_t>(y) * pitch;
        switch (componentSize) {
        case 1: return row[x];
        case 2: {
            uint16_t v;
            std::memcpy(&v, row + 2 * x, sizeof v);
            return v * scale;
        }
        default: {
            float v;
            std::memcpy(&v, row + 4 * x, sizeof v);
            return v * scale + offset;
        }
        }
    }
};

PlaneReader planeReader(const VideoInfo& vi, const PVideoFrame& frame, int plane, bool chroma) {
    PlaneReader r;
    r.base = frame->GetReadPtr(plane);
    r.pitch = frame->GetPitch(plane);
    r.componentSize = vi.ComponentSize();
    const int bits = vi.BitsPerComponent();
    // Limited-range chroma and luma keep their 8-bit positions: a float chroma of 0 becomes 128,
    // and a float luma of 16/255 becomes 16.
    if (bits == 32) {
        r.scale = 255.0;
        r.offset = chroma ? 128.0 : 0.0;
    } else {
        // Ten bits give a scale of 1/4, so 940 reads as 235. At 8 bits the scale is 1, and at()
        // returns the byte without using it.
        r.scale = 1.0 / static_cast<double>(1 << (bits - 8));
    }
    return r;
}

void yuvToRgb(double y, double u, double v, uint8_t* out) {
    // Stretches luma 16..235 to 0..255: 235 gives 219 * 1.164383, which rounds to 255. Values
    // beyond that range are left for toByte to clamp.
    const double c = 1.164383 * (y - 16.0);
    const double d = u - 128.0, e = v - 128.0;
    out[0] = toByte(c + 1.792741 * e);
    out[1] = toByte(c - 0.213249 * d - 0.532909 * e);
    out[2] = toByte(c + 2.112402 * d);
}

} // namespace

// Tests the same macro as writePng, so false here means that writePng can only throw.
bool previewSupported() {
#ifdef MOTTLE_HAVE_PNG
    return true;
#else
    return false;
#endif
}

RgbImage frameToRgb(const VideoInfo& vi, const PVideoFrame& frame) {
    RgbImage img;
    img.width = vi.width;
    img.height = vi.height;
    img.rgb.resize(static_cast<size_t>(vi.width) * vi.height * 3);
    // The cast comes first so that the whole index is computed in size_t and not in int.
    auto out = [&](int x, int y) { return &img.rgb[(static_cast<size_t>(y) * vi.width + x) * 3]; };

    switch (host::familyOf(vi)) {
    case host::Family::Yuv: {
        // The subsampling values are shift counts: with 4:2:0 both are 1, so luma column 5 takes
        // chroma column 2. With 4:4:4 they are 0 and each pixel has its own chroma.
        const int sw = vi.GetPlaneWidthSubsampling(PLANAR_U);
        const int sh = vi.GetPlaneHeightSubsampling(PLANAR_U);
        const PlaneReader py = planeReader(vi, frame, PLANAR_Y, false);
        const PlaneReader pu = planeReader(vi, frame, PLANAR_U, true);
        const PlaneReader pv = planeReader(vi, frame, PLANAR_V, true);
        for (int y = 0; y < vi.height; ++y) {
            for (int x = 0; x < vi.width; ++x) {
                yuvToRgb(py.at(x, y), pu.at(x >> sw, y >> sh), pv.at(x >> sw, y >> sh), out(x, y));
            }
        }
        break;
    }
    case host::Family::Y: {
        const PlaneReader py = planeReader(vi, frame, PLANAR_Y, false);
        for (int y = 0; y < vi.height; ++y) {
            for (int x = 0; x < vi.width; ++x) {
                uint8_t* p = out(x, y);
                // Grey is copied without the limited-range stretch that yuvToRgb applies, so 16
                // stays 16 here.
                p[0] = p[1] = p[2] = toByte(py.at(x, y));
            }
        }
        break;
    }
    case host::Family::PlanarRgb: {
        const PlaneReader pr = planeReader(vi, frame, PLANAR_R, false);
        const PlaneReader pg = planeReader(vi, frame, PLANAR_G, false);
        const PlaneReader pb = planeReader(vi, frame, PLANAR_B, false);
        for (int y = 0; y < vi.height; ++y) {
            for (int x = 0; x < vi.width; ++x) {
                uint8_t* p = out(x, y);
                p[0] = toByte(pr.at(x, y));
                p[1] = toByte(pg.at(x, y));
                p[2] = toByte(pb.at(x, y));
            }
        }
        break;
    }
    case host::Family::PackedRgb: {
        // B G R (A) interleaved, the bottom row first.
        PlaneReader p = planeReader(vi, frame, DEFAULT_PLANE, false);
        // The step is in samples, 3 or 4 with alpha, and at() scales it to bytes, so the same
        // indexing serves 8-bit and 16-bit formats.
        const int step = vi.NumComponents();
        for (int y = 0; y < vi.height; ++y) {
            const int row = vi.height - 1 - y;
            for (int x = 0; x < vi.width; ++x) {
                uint8_t* o = out(x, y);
                o[0] = toByte(p.at(x * step + 2, row));
                o[1] = toByte(p.at(x * step + 1, row));
                o[2] = toByte(p.at(x * step, row));
            }
        }
        break;
    }
    case host::Family::Yuy2: {
        const PlaneReader p = planeReader(vi, frame, DEFAULT_PLANE, false);
        for (int y = 0; y < vi.height; ++y) {
            for (int x = 0; x < vi.width; ++x) {
                // Two pixels share one U and one V in the byte order Y0 U Y1 V. For x = 5 the pair
                // starts at 4, so luma is byte 10, U byte 9 and V byte 11.
                const int pair = x & ~1;
                yuvToRgb(p.at(2 * x, y), p.at(2 * pair + 1, y), p.at(2 * pair + 3, y), out(x, y));
            }
        }
        break;
    }
    default: throw std::runtime_error("no preview for this pixel type");
    }
    return img;
}

PreviewGeometry previewGeometry(int width) {
    PreviewGeometry g;
    // Labels about a fortieth of the picture's width for a word, legible at every size.
    g.textScale = std::clamp(width / 256, 1, 8);
    const int pad = 2 * g.textScale;
    g.band = textHeight(g.textScale) + 2 * pad;
    g.divider = 2 * g.textScale;
    return g;
}

// Both pictures must have the same size: output is indexed with the width and height of input, and
// nothing here checks it.
RgbImage composePreview(const RgbImage& input, const RgbImage& output, int frameNumber) {
    const int w = input.width, h = input.height;
    const PreviewGeometry g = previewGeometry(w);
    RgbImage img;
    img.width = 2 * w + g.divider;
    img.height = g.band + 2 * h + g.divider;
    img.rgb.resize(static_cast<size_t>(img.width) * img.height * 3);
    // The view points into img.rgb, so the vector must not be resized while anything is still
    // drawn through it.
    const RgbView canvas{img.rgb.data(), img.width, img.height, static_cast<size_t>(img.width) * 3};
    // Dark grey, away from both the picture's black and its white.
    constexpr Rgb8 kFrame{48, 48, 48}, kInk{235, 235, 235};
    fillRect(canvas, 0, 0, img.width, img.height, kFrame);

    auto put = [&](int x, int y, const RgbImage& src, int sx, int sy) {
        std::memcpy(&img.rgb[(static_cast<size_t>(y) * img.width + x) * 3],
                    &src.rgb[(static_cast<size_t>(sy) * w + sx) * 3], 3);
    };
    // The crop is centred and, enlarged, fills a panel of the picture's own size.
    const int cropW = std::max(w / kPreviewZoom, 1), cropH = std::max(h / kPreviewZoom, 1);
    const int x0 = (w - cropW) / 2, y0 = (h - cropH) / 2;
    const int right = g.rightX(w), top = g.topY(), bottom = g.bottomY(h);
    for (int y = 0; y < h; ++y) {
        const int sy = std::min(y0 + y / kPreviewZoom, h - 1);
        for (int x = 0; x < w; ++x) {
            put(x, top + y, input, x, y);
            put(right + x, top + y, output, x, y);
            // When the width is not a multiple of the zoom, the last panel columns reach one past
            // the crop: at 1922 the final one reads 721 + 480 = 1201. The limit keeps the index
            // inside the picture.
            const int sx = std::min(x0 + x / kPreviewZoom, w - 1);
            put(x, bottom + y, input, sx, sy);
            put(right + x, bottom + y, output, sx, sy);
        }
    }

    // Each label stays over its own column, cut off where a narrow picture leaves no room; the
    // frame number goes at the right end when it fits beside "output".
    const int pad = (g.band - textHeight(g.textScale)) / 2;
    const RgbView rightBand = subView(canvas, right, 0, w, g.band);
    drawText(subView(canvas, 0, 0, w, g.band), pad, pad, "input", kInk, g.textScale);
    drawText(rightBand, pad, pad, "output", kInk, g.textScale);
    const std::string frame = "frame " + std::to_string(frameNumber);
    const int frameX = w - pad - textWidth(frame, g.textScale);
    // The two spaces after the word reserve a gap, so the number is dropped rather than drawn
    // touching the label.
    if (frameX >= pad + textWidth("output  ", g.textScale)) {
        drawText(rightBand, frameX, pad, frame, kInk, g.textScale);
    }
    return img;
}

#ifdef MOTTLE_HAVE_PNG
namespace {

// libpng requires that its error handler never return. The reason is stored first, in a string
// owned by writePng that outlives the jump.
void pngError(png_structp png, png_const_charp message) {
    auto* reason = static_cast<std::string*>(png_get_error_ptr(png));
    *reason = message;
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {
}

// libpng's own writer says only "Write Error"; these keep the system's reason. The message is
// built in a plain buffer, since png_error leaves by longjmp and would skip a destructor.
void pngFailWithErrno(png_structp png) {
    // Static storage keeps the text valid after this function is left, and one buffer per thread
    // keeps concurrent writers apart.
    static thread_local char message[256];
    std::snprintf(message, sizeof message, "write failed: %s", std::strerror(errno));
    png_error(png, message);
}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, file) != length) pngFailWithErrno(png);
}

void pngFlush(png_structp png) {
    if (std::fflush(static_cast<std::FILE*>(png_get_io_ptr(png))) != 0) pngFailWithErrno(png);
}

// Kept apart from any object with a destructor: libpng reports errors by longjmp.
bool writePngRaw(std::FILE* file, const RgbImage& image, std::vector<png_bytep>& rows,
                 std::string& reason) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &reason, pngError, pngWarning);
    if (!png) {
        reason = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        reason = "out of memory";
        return false;
    }
    // An error in any call below lands here a second time with a nonzero value. Both pointers were
    // set before setjmp and are not changed until the final cleanup, so they can still be used to
    // free the structs.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, file, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Grain defeats compression anyway; a fast level keeps big previews quick.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace
#endif

void writePng(std::FILE* file, const RgbImage& image) {
#ifdef MOTTLE_HAVE_PNG
    // The row table and the reason live in this frame, which the longjmp does not unwind, so their
    // destructors run normally even after a failure.
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        // Rows are packed with no padding, 3 * width bytes apart. The cast only meets libpng's
        // non-const row type, as writing reads the pixels.
        rows[static_cast<size_t>(y)] =
            const_cast<png_bytep>(&image.rgb[static_cast<size_t>(y) * image.width * 3]);
    }
    std::string reason;
    if (!writePngRaw(file, image, rows, reason)) throw std::runtime_error(reason);
#else
    (void)file;
    (void)image;
    throw std::runtime_error("this build has no PNG support");
#endif
}

} // namespace tool
