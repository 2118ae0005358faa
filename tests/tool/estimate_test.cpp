// mottle --estimate on small clips made here: a scene (a photograph where the system has one)
// held still or panning, grained by the tool with known parameters, and grain-free controls.
// The figures it must meet: with the clean copy, variances within 5% and correlations within
// 0.02; blind, deviations within 10% and correlations within 0.05; controls below 0.3.
#include "cli_harness.h"
#include "estimate.h"
#include "estimate_model.h"
#include "estimate_sort.h"
#include "grain/tone_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#ifdef MOTTLE_HAVE_PNG
#include <png.h>
#endif

namespace {

using tool::estimate::FieldStats;

constexpr int kWidth = 384, kHeight = 256;
constexpr int kMargin = 64; // the scene's room for panning
constexpr int kFrames = 8;

struct Scene {
    int width = 0, height = 0;
    std::vector<double> y, u, v; // 8-bit scale
};

#ifdef MOTTLE_HAVE_PNG
// Debian's scikit-image package ships a few photographs.
constexpr const char* kPhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

bool loadPhoto(Scene& s) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, kPhoto)) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
    s.width = static_cast<int>(image.width);
    s.height = static_cast<int>(image.height);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        const double r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
        s.y.push_back(16 + (0.2126 * r + 0.7152 * g + 0.0722 * b) * 219.0 / 255.0);
        s.u.push_back(128 + (-0.1146 * r - 0.3854 * g + 0.5 * b) * 224.0 / 255.0);
        s.v.push_back(128 + (0.5 * r - 0.4542 * g - 0.0458 * b) * 224.0 / 255.0);
    }
    return true;
}
#endif

// Without a photograph: shading, discs with hard edges and a patch of fine stripes.
Scene drawnScene() {
    Scene s;
    s.width = kWidth + kMargin;
    s.height = kHeight + kMargin;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            double l = 40 + 150.0 * y / s.height + 20 * std::sin(x * 0.02);
            for (int d = 0; d < 4; ++d) {
                const double cx = 60 + d * 100, cy = 80 + (d % 2) * 120;
                if (std::hypot(x - cx, y - cy) < 40) l = 30 + d * 55;
            }
            if (x > 300 && y > 200) l = 120 + 40 * std::sin(x * 1.3) * std::sin(y * 0.9);
            s.y.push_back(l);
            s.u.push_back(128 + 30 * std::sin(y * 0.01));
            s.v.push_back(128 - 25 * std::cos(x * 0.013));
        }
    }
    return s;
}

Scene scene() {
#ifdef MOTTLE_HAVE_PNG
    Scene photo;
    if (loadPhoto(photo) && photo.width >= kWidth + kMargin && photo.height >= kHeight + kMargin)
        return photo;
#endif
    return drawnScene();
}

// A y4m clip of kFrames frames cropped from the scene, 4:2:0, panning by pan samples a frame
// right and down, or flat line art: a few areas of one colour each.
std::string makeClip(int bits, int pan, bool lineArt = false) {
    static const Scene s = scene();
    std::string out = "YUV4MPEG2 W" + std::to_string(kWidth) + " H" + std::to_string(kHeight) +
                      " F25:1 Ip A1:1 C" + (bits == 8 ? "420jpeg" : "420p10 XYSCSS=420P10") + "\n";
    const double scale = std::ldexp(1.0, bits - 8);
    auto put = [&](double v8) {
        const auto v = static_cast<int>(std::lround(std::clamp(v8, 1.0, 254.0) * scale));
        out.push_back(static_cast<char>(v & 0xFF));
        if (bits > 8) out.push_back(static_cast<char>(v >> 8));
    };
    for (int f = 0; f < kFrames; ++f) {
        out += "FRAME\n";
        const int ox = 8 + f * pan, oy = 8 + f * pan;
        auto at = [&](const std::vector<double>& p, int x, int y) {
            if (lineArt) return x < kWidth / 3 ? 60.0 : y < kHeight / 2 ? 200.0 : 128.0;
            return p[static_cast<size_t>((y + oy) * s.width + x + ox)];
        };
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                put(at(s.y, x, y));
        for (const auto* plane : {&s.u, &s.v}) {
            for (int y = 0; y < kHeight; y += 2) {
                for (int x = 0; x < kWidth; x += 2)
                    put(lineArt ? 128.0 : at(*plane, x, y));
            }
        }
    }
    return out;
}

// The first value of a JSON key: the top-level parameters come before the segments.
double jsonValue(const std::string& json, const std::string& key, size_t from = 0) {
    const size_t at = json.find("\"" + key + "\": ", from);
    if (at == std::string::npos) return NAN;
    const char* value = json.c_str() + at + key.size() + 4;
    return std::string(value, 4) == "null" ? NAN : std::strtod(value, nullptr);
}

class Estimate : public cli::ToolTest {
  protected:
    // Writes clean.y4m and grained.y4m (the tool's grain with the given options).
    void grain(const std::string& clip, const std::vector<std::string>& options) {
        cli::writeFile(path("clean.y4m"), clip);
        std::vector<std::string> args = options;
        for (const char* a : {"--seed", "11", "-q", "clean.y4m", "grained.y4m"})
            args.emplace_back(a);
        for (std::string& a : args)
            if (a == "clean.y4m" || a == "grained.y4m") a = path(a);
        const cli::Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string estimate(const std::vector<std::string>& extra, const std::string& input) {
        std::vector<std::string> args = {"--estimate", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(path(input));
        const cli::Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

TEST(EstimateModel, RoundingIsUndone) {
    // Weak grain loses most to rounding, strong correlation most of its correlation.
    const FieldStats cases[] = {
        {0.05, 0.0, 0.0}, {0.3, 0.6, 0.2}, {1.0, 0.3, 0.3}, {4.0, 0.9, 0.5}, {40.0, 0.6, 0.6}};
    for (const FieldStats& f : cases) {
        const FieldStats r = tool::estimate::roundedStats(f);
        const FieldStats back = tool::estimate::unroundedStats(r);
        EXPECT_NEAR(back.variance, f.variance, 1e-4 * f.variance) << f.variance;
        EXPECT_NEAR(back.hcorr, f.hcorr, 1e-3) << f.variance;
        EXPECT_NEAR(back.vcorr, f.vcorr, 1e-3) << f.variance;
    }
    // Strong grain: rounding adds a twelfth of a step squared of white noise.
    const FieldStats strong = tool::estimate::roundedStats({25.0, 0.5, 0.0});
    EXPECT_NEAR(strong.variance, 25.0 + 1.0 / 12.0, 1e-5);
    EXPECT_NEAR(strong.hcorr, 12.5 / strong.variance, 1e-5);
    // Grain far below a step mostly rounds to zero.
    EXPECT_LT(tool::estimate::roundedStats({0.02, 0.0, 0.0}).variance, 0.002);
}

TEST(EstimateModel, GainsAreFoundThroughTheSecondRounding) {
    for (const double sigma : {0.8, 2.0, 6.0}) {
        EXPECT_NEAR(tool::estimate::curvedVariance(sigma, 1.0),
                    tool::estimate::roundedStats({sigma * sigma, 0, 0}).variance, 1e-5);
        // The variance is a staircase in the gain (whole noise values times the gain, rounded):
        // the gain found is where it reaches the measured one.
        for (const double gain : {0.3, 0.6, 1.0, 1.7}) {
            const double v = tool::estimate::curvedVariance(sigma, gain);
            const double found = tool::estimate::gainFor(sigma, v);
            EXPECT_LE(tool::estimate::curvedVariance(sigma, found - 1e-9), v * (1 + 1e-9));
            EXPECT_GE(tool::estimate::curvedVariance(sigma, found + 1e-9), v * (1 - 1e-9));
            EXPECT_LE(found, gain + 1e-9);
        }
    }
}

// The filter rounds its noise, scales it by the curve's gain and rounds again; AV1 rounds its
// scaled grain once. The table the estimate writes, and the one --av1-grain-table writes for the
// same options, give AV1's grain, once rounded, the variance of the filter's at each level, which
// for weak grain is a staircase in the gain, not gain^2.
TEST_F(Estimate, AV1GrainHasTheFiltersVarianceAtEachLevel) {
    using tool::estimate::curvedVariance;
    tool::estimate::Result r;
    r.chroma = true;
    tool::estimate::Segment seg;
    seg.params.var = 16;
    seg.params.uvar = 2;
    const char* curve = "16:0.4 128:1 235:0.5";
    ASSERT_EQ(grain::parseCurve(curve, seg.params.curve), "");
    r.segments.push_back(seg);
    std::vector<std::string> warnings;
    const std::string estimated =
        tool::estimate::grainTableText(r, {8, tool::av1::Chroma::C420}, 1, warnings);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    const cli::Result plain = run({"-q", "--var", "16", "--uvar", "2", "--curve", curve, "--seed",
                                   "1", "--raw", "64x32:yuv420p", "--av1-grain-table", "-"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const std::string& table : {estimated, plain.out}) {
        for (const char* plane : {"\tsY ", "\tsCb "}) {
            SCOPED_TRACE(plane);
            const size_t at = table.find(plane);
            ASSERT_NE(at, std::string::npos) << table;
            std::vector<double> points;
            const char* p = table.c_str() + at + std::string(plane).size();
            char* end = nullptr;
            const long count = std::strtol(p, &end, 10);
            for (long i = 0; i < 2 * count; ++i)
                points.push_back(std::strtod(end, &end));
            auto scalingAt = [&](double level) {
                for (size_t i = 2; i < points.size(); i += 2) {
                    if (level > points[i]) continue;
                    const double t = (level - points[i - 2]) / (points[i] - points[i - 2]);
                    return points[i - 1] * (1 - t) + points[i + 1] * t;
                }
                return points.back();
            };
            // At gain 1 the field's deviation is the filter's own, sqrt(var) steps.
            const double sigma = std::sqrt(plane[2] == 'Y' ? seg.params.var : seg.params.uvar);
            for (const double level : {16.0, 60.0, 128.0, 200.0}) {
                const double field = sigma * scalingAt(level) / scalingAt(128);
                EXPECT_NEAR(curvedVariance(field, 1.0) /
                                curvedVariance(sigma, seg.params.curve.gainAt(level)),
                            1.0, 0.06)
                    << "level " << level << "\n"
                    << table;
            }
        }
    }
}

// The pooling's sorts give std::sort's sequence on both sides of the size where they turn to a
// radix sort, whatever the values' signs, magnitudes and repeats.
TEST(EstimateSort, SortsAsTheStandardSortDoes) {
    using tool::estimate::kRadixFrom;
    enum Values { kSpread, kSigned, kRepeats, kAllEqual, kNearZero };
    struct Case {
        const char* name;
        Values values;
        size_t size;
    };
    const Case cases[] = {
        {"none", kSpread, 0},
        {"one", kSigned, 1},
        {"just below the radix sort", kSigned, kRadixFrom - 1},
        {"positive, many magnitudes", kSpread, kRadixFrom},
        {"both signs and infinities", kSigned, 5000},
        {"a few values repeated", kRepeats, 5000},
        {"all equal", kAllEqual, 3000},
        {"subnormal and zero", kNearZero, 4000},
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 random(7);
        std::vector<double> values(c.size);
        for (double& v : values) {
            const uint64_t r = random();
            const double unit = 0.5 + static_cast<double>(r >> 11) * 0x1p-54; // [0.5, 1)
            switch (c.values) {
            case kSpread: v = std::ldexp(unit, static_cast<int>(r % 200) - 100); break;
            case kSigned:
                v = r % 97 == 0 ? (r & 1 ? inf : -inf)
                                : std::ldexp(r & 1 ? unit : -unit, static_cast<int>(r % 60) - 30);
                break;
            case kRepeats: v = static_cast<double>(r % 5) - 2.0; break;
            case kAllEqual: v = 3.25; break;
            case kNearZero: v = r % 3 == 0 ? 0.0 : std::ldexp(r & 1 ? unit : -unit, -1060); break;
            }
        }
        std::vector<double> expected = values, sorted = values;
        std::sort(expected.begin(), expected.end());
        tool::estimate::sortValues(sorted.data(), sorted.data() + sorted.size());
        auto bits = [](const std::vector<double>& v) {
            std::vector<uint64_t> b(v.size());
            for (size_t i = 0; i < v.size(); ++i)
                std::memcpy(&b[i], &v[i], sizeof b[i]);
            return b;
        };
        EXPECT_EQ(bits(sorted), bits(expected));

        // The same values as float keys: their places in order, equal ones by place.
        std::vector<float> keys(values.size());
        for (size_t i = 0; i < keys.size(); ++i)
            keys[i] = static_cast<float>(values[i]);
        std::vector<uint32_t> places(keys.size());
        std::iota(places.begin(), places.end(), 0u);
        std::stable_sort(places.begin(), places.end(),
                         [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        // A float's negative zero (a double's subnormal, rounded) comes before its zero.
        std::stable_sort(places.begin(), places.end(), [&](uint32_t a, uint32_t b) {
            return keys[a] == 0 && keys[b] == 0 && std::signbit(keys[a]) && !std::signbit(keys[b]);
        });
        EXPECT_EQ(tool::estimate::ascendingPlaces(keys), places);
        if (keys.empty()) continue;
        keys[keys.size() / 2] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_TRUE(tool::estimate::ascendingPlaces(keys).empty());
    }
}

// Blind, each band's strength is the mean of its flat blocks' even where a steep curve makes the
// blocks of one band differ by more than the flat blocks' own scatter.
TEST(EstimateFit, BandsHoldTheirBlocksStrengthOnASteepCurve) {
    grain::ToneCurve curve;
    ASSERT_EQ(grain::parseCurve("16:0.2 128:1 235:0.3", curve), "");
    tool::estimate::FrameStats f;
    f.luma.present = true;
    f.luma.blockWidth = f.luma.blockHeight = 32;
    for (int level = 24; level <= 220; ++level) {
        const double g = curve.gainAt(level);
        f.luma.blocks.push_back(
            {static_cast<float>(400.0 * g * g), 0, 0, static_cast<float>(level), 0});
    }
    tool::estimate::Geometry geometry;
    geometry.width = 1280;
    geometry.height = 720;
    const tool::estimate::Result r = tool::estimate::fitSegments(geometry, {f}, true);
    ASSERT_EQ(r.segments.size(), 1u);
    auto meanSquare = [&](int band) {
        double s = 0;
        for (int l = band * 16; l < band * 16 + 16; ++l)
            s += curve.gainAt(l) * curve.gainAt(l);
        return s / 16;
    };
    const auto& bands = r.segments[0].bands;
    for (int b = 2; b <= 12; ++b) {
        ASSERT_GT(bands[static_cast<size_t>(b)].sd, 0) << b;
        EXPECT_NEAR(bands[static_cast<size_t>(b)].sd / bands[8].sd,
                    std::sqrt(meanSquare(b) / meanSquare(8)), 0.01)
            << "band " << b;
    }
}

// Blind, a band whose flat patches are all smaller than a block (a few dark stripes) is measured
// on the quarters of the blocks over them, as the frame differences give them.
TEST(EstimateFit, SparseBandsAreMeasuredOnQuarters) {
    grain::ToneCurve curve;
    ASSERT_EQ(grain::parseCurve("16:0.4 128:1 235:0.5", curve), "");
    tool::estimate::FrameStats f;
    f.luma.present = true;
    tool::estimate::PlaneKind& moved = f.lumaMotion;
    moved.present = true;
    moved.blockWidth = moved.blockHeight = 32;
    auto block = [&](double level, double share) {
        const double g = curve.gainAt(level);
        return tool::estimate::Block{static_cast<float>(20000.0 * share * g * g), 0, 0,
                                     static_cast<float>(level), 0};
    };
    for (int level = 16; level <= 220; ++level) {
        // Band 1 has two flat blocks, too few to give a strength, and many flat quarters.
        if (level >= 32 || level % 8 == 0) moved.blocks.push_back(block(level, 1.0));
        for (int i = 0; i < 4; ++i)
            moved.quarters.push_back(block(level, 0.25));
    }
    tool::estimate::Geometry geometry;
    geometry.width = 1280;
    geometry.height = 720;
    const tool::estimate::Result r = tool::estimate::fitSegments(geometry, {f}, true);
    ASSERT_EQ(r.segments.size(), 1u);
    const auto& bands = r.segments[0].bands;
    ASSERT_GT(bands[1].sd, 0);
    EXPECT_EQ(bands[1].samples, 64 * 256);
    // The curve's gain over band 1 follows the true one rather than holding band 2's.
    const double truth = curve.gainAt(24) / curve.gainAt(136);
    EXPECT_NEAR(bands[1].sd / bands[8].sd, truth, 0.02);
    EXPECT_NEAR(bands[1].gain / bands[8].gain, truth, 0.02);
}

// At 8 bits the filter's grain at one level is a staircase in the gain: at a gain of 0.5 every
// noise value of 1 starts to round to 1 rather than 0. A band measured between two steps gets the
// gain of the step nearer to it, as the filter will give it.
TEST(EstimateFit, GainsComeNearestTheMeasuredStrengthAcrossAStep) {
    using tool::estimate::curvedVariance;
    const double sigma = 2.7;
    const double below = curvedVariance(sigma, 0.499), above = curvedVariance(sigma, 0.5);
    ASSERT_GT(above / below, 1.2);
    for (const double measured : {below * 1.04, above / 1.04}) {
        SCOPED_TRACE(measured);
        tool::estimate::FrameStats f;
        f.luma.present = true;
        f.luma.blockWidth = f.luma.blockHeight = 32;
        // A plane fit leaves 1021 of a white block's 1024 samples' worth of variance.
        auto block = [&](double variance, int level) {
            return tool::estimate::Block{static_cast<float>(1021.0 * variance), 0, 0,
                                         static_cast<float>(level), 0};
        };
        for (int level = 32; level <= 220; level += 2)
            f.luma.blocks.push_back(block(curvedVariance(sigma, 1.0), level));
        for (int i = 0; i < 40; ++i)
            f.luma.blocks.push_back(block(measured, 24));
        tool::estimate::Geometry geometry;
        geometry.width = 1280;
        geometry.height = 720;
        const tool::estimate::Result r = tool::estimate::fitSegments(geometry, {f}, true);
        ASSERT_EQ(r.segments.size(), 1u);
        const double gain = r.segments[0].params.curve.gainAt(24);
        EXPECT_NEAR(std::log(curvedVariance(sigma, gain) / measured), 0.0, 0.045)
            << "gain " << gain << ", steps " << below << " and " << above;
    }
}

struct GrainCase {
    const char* name;
    bool clean; // the clean copy given
    int bits, pan;
    double var, uvar, hcorr, vcorr;
};

TEST_F(Estimate, FindsKnownGrain) {
    const GrainCase cases[] = {
        {"clean copy, still", true, 8, 0, 4, 1, 0.3, 0.3},
        {"clean copy, panning, 10-bit", true, 10, 1, 16, 4, 0.6, 0.2},
        {"blind, still", false, 8, 0, 4, 1, 0.3, 0.3},
        {"blind, panning, no chroma grain", false, 8, 1, 9, 0, 0.5, 0.2},
        {"blind, panning, 10-bit, weak", false, 10, 2, 1, 0.5, 0, 0},
    };
    for (const GrainCase& c : cases) {
        SCOPED_TRACE(c.name);
        grain(makeClip(c.bits, c.pan),
              {"--var", std::to_string(c.var), "--uvar", std::to_string(c.uvar), "--hcorr",
               std::to_string(c.hcorr), "--vcorr", std::to_string(c.vcorr)});
        const std::string json = c.clean
                                     ? estimate({"--denoised", path("clean.y4m")}, "grained.y4m")
                                     : estimate({}, "grained.y4m");
        const double sdLimit = c.clean ? 0.025 : 0.1, corrLimit = c.clean ? 0.02 : 0.05;
        EXPECT_NEAR(std::sqrt(jsonValue(json, "var") / c.var), 1.0, sdLimit) << json;
        if (c.uvar > 0) {
            EXPECT_NEAR(std::sqrt(jsonValue(json, "uvar") / c.uvar), 1.0, sdLimit) << json;
        } else {
            EXPECT_LT(jsonValue(json, "uvar"), 0.3) << json;
        }
        EXPECT_NEAR(jsonValue(json, "hcorr"), c.hcorr, corrLimit) << json;
        EXPECT_NEAR(jsonValue(json, "vcorr"), c.vcorr, corrLimit) << json;
        EXPECT_EQ(json.find("\"curve\": null"), json.find("\"curve\": ")) << json;
        EXPECT_LT(jsonValue(json, "spread"), 0.05) << json;
    }
}

TEST_F(Estimate, ReportsNoGrainWhereThereIsNone) {
    for (const bool lineArt : {false, true}) {
        SCOPED_TRACE(lineArt ? "line art" : "panning scene");
        cli::writeFile(path("clean.y4m"), makeClip(8, 1, lineArt));
        const std::string json = estimate({}, "clean.y4m");
        EXPECT_LT(jsonValue(json, "var"), 0.3) << json;
        EXPECT_LT(jsonValue(json, "uvar"), 0.3) << json;
    }
}

TEST_F(Estimate, FitsACurveWhereTheGrainFollowsBrightness) {
    const grain::ToneCurve truth = grain::shortcutCurve(0.4, 1.0, 0.5);
    for (const bool clean : {true, false}) {
        SCOPED_TRACE(clean ? "clean copy" : "blind");
        grain(makeClip(10, 1), {"--var", "9", "--hcorr", "0.3", "--vcorr", "0.3", "--shadows",
                                "0.4", "--highlights", "0.5"});
        const std::string json = clean ? estimate({"--denoised", path("clean.y4m")}, "grained.y4m")
                                       : estimate({}, "grained.y4m");
        const double var = jsonValue(json, "var");
        // At every point of the fitted curve (each where the clip had samples), the fitted
        // strength (var and gain) is the true one.
        const size_t at = json.find("\"curve\": \"");
        ASSERT_NE(at, std::string::npos) << json;
        grain::ToneCurve fitted;
        ASSERT_EQ(
            grain::parseCurve(json.substr(at + 10, json.find('"', at + 10) - at - 10), fitted), "");
        int checked = 0;
        for (const grain::CurvePoint& point : fitted.points) {
            EXPECT_NEAR(std::sqrt(var) * point.gain / (3.0 * truth.gainAt(point.x)), 1.0, 0.1)
                << "level " << point.x << "\n"
                << json;
            ++checked;
        }
        EXPECT_GE(checked, clean ? 8 : 3) << json;
    }
}

TEST_F(Estimate, CutsWhereTheGrainChanges) {
    grain(makeClip(8, 1), {"--var", "4", "--uvar", "1"});
    const std::string first = cli::readFile(path("grained.y4m"));
    grain(makeClip(8, 1), {"--var", "12", "--uvar", "1", "--hcorr", "0.4"});
    const std::string second = cli::readFile(path("grained.y4m"));
    cli::writeFile(path("cut.y4m"), first + second.substr(second.find('\n') + 1));
    const std::string json = estimate({}, "cut.y4m");
    const size_t later = json.find("\"first\": ", json.find("\"first\": ") + 1);
    ASSERT_NE(later, std::string::npos) << json;
    EXPECT_NEAR(jsonValue(json, "first", later), kFrames, 2) << json;
    EXPECT_EQ(json.find("\"first\": ", later + 1), std::string::npos) << json;
    EXPECT_NEAR(jsonValue(json, "var", later), 12, 1.2) << json;

    // The other forms: a script call per segment, a table entry per segment.
    const cli::Result script = run({"--estimate", path("cut.y4m")});
    EXPECT_EQ(script.out.rfind("Trim(0, ", 0), 0) << script.out;
    EXPECT_NE(script.out.find(") ++ Trim("), std::string::npos) << script.out;
    const cli::Result table =
        run({"--estimate", "--seed", "3", "--av1-grain-table", path("t.tbl"), path("cut.y4m")});
    ASSERT_EQ(table.status, 0) << table.err;
    const std::string text = cli::readFile(path("t.tbl"));
    EXPECT_EQ(text.rfind("filmgrn1\nE 0 ", 0), 0) << text;
    // Frames of 25 per second, times in 10 MHz ticks.
    const std::string cut =
        "\nE " + std::to_string(static_cast<long long>(jsonValue(json, "first", later) * 400000)) +
        " 9223372036854775807 1 ";
    EXPECT_NE(text.find(cut), std::string::npos) << text;
    // A table on standard output is all that goes there.
    const cli::Result piped =
        run({"--estimate", "--seed", "3", "--av1-grain-table", "-", path("cut.y4m")});
    EXPECT_EQ(piped.out, text);
}

TEST_F(Estimate, PrintedOptionsRegrainAlike) {
    grain(makeClip(8, 1),
          {"--var", "6", "--uvar", "2", "--hcorr", "0.4", "--vcorr", "0.1", "--shadows", "0.5"});
    const cli::Result r = shell("$MOTTLE -q --seed 4 $($MOTTLE --estimate --print options "
                                "--denoised clean.y4m grained.y4m) clean.y4m again.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string before = estimate({"--denoised", path("clean.y4m")}, "grained.y4m");
    const std::string after = estimate({"--denoised", path("clean.y4m")}, "again.y4m");
    for (const char* key : {"var", "uvar"})
        EXPECT_NEAR(jsonValue(after, key) / jsonValue(before, key), 1.0, 0.05) << key;
    for (const char* key : {"hcorr", "vcorr"})
        EXPECT_NEAR(jsonValue(after, key), jsonValue(before, key), 0.02) << key;
    EXPECT_NE(after.find("\"curve\": \""), std::string::npos) << after;
}

TEST_F(Estimate, PlotsThePerBandStrength) {
    grain(makeClip(8, 1), {"--var", "4"});
    const cli::Result r = run({"--estimate", "--plot", path("p.png"), path("grained.y4m")});
#ifdef MOTTLE_HAVE_PNG
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cli::readFile(path("p.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
#else
    EXPECT_EQ(r.status, 1) << r.err;
#endif
}

TEST_F(Estimate, RefusesWhatItCannotMeasure) {
    cli::writeFile(path("a.y4m"), cli::y4m420(64, 64, 2, 1));
    cli::writeFile(path("b.y4m"), cli::y4m420(32, 64, 2, 1));
    cli::writeFile(path("short.y4m"), cli::y4m420(64, 64, 1, 1));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"--json", "a.y4m"}, 2, "--json needs --estimate"},
        {{"--denoised", "b.y4m", "a.y4m", "o.y4m"}, 2, "--denoised needs --estimate"},
        {{"--estimate", "a.y4m", "b.y4m"}, 2, "with --estimate, give INPUT only"},
        {{"--estimate", "--print", "xml", "a.y4m"}, 2, "--print expects script, options or json"},
        {{"--estimate", "--denoised", "b.y4m", "a.y4m"}, 1, "another size or format than INPUT"},
        {{"--estimate", "--denoised", "short.y4m", "a.y4m"}, 1, "has fewer frames than INPUT"},
        {{"--estimate", "--raw", "64x64:bgr24", "a.y4m"}, 1, "planar YUV and greyscale"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a.find(".y4m") != std::string::npos ? path(a) : a);
        const cli::Result r = run(args);
        EXPECT_EQ(r.status, c.status) << c.message << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
