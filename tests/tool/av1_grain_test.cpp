// The AV1 grain table: its exact text for a few requests, what AV1 cannot express, and the
// --av1-grain-table run of the tool.
#include "av1_grain.h"
#include "cli_harness.h"
#include "grain/rounded_grain.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

namespace {

using namespace tool::av1;

Request request(double var, double uvar, double hcorr, double vcorr, long long seed) {
    Request r;
    r.luma = flatCurve(var);
    r.chroma = flatCurve(uvar);
    r.hcorr = hcorr;
    r.vcorr = vcorr;
    r.seed = seed;
    return r;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

// Worked by hand from the field's variance, var (1-a)(1-b) / ((1+a)(1+b)), and the template's
// deviation, 32 / 2^grain_scale_shift / sqrt((1-a^2)(1-b^2)) in 8-bit units.
TEST(Av1Grain, WritesTheTableOfEachRequest) {
    const struct {
        const char* name;
        Request request;
        Format format;
        const char* text;
    } cases[] = {
        {"correlated luma and chroma: coefficient shift 7 keeps b 128 out; the template's 38.8 "
         "needs grain shift 1",
         request(4, 2, 0.3, 0.5, 7),
         {8, Chroma::C420},
         "filmgrn1\n"
         "E 0 9223372036854775807 1 8 1\n"
         "\tp 1 7 1 11 0 1 128 192 256 128 192 256\n"
         "\tsY 2 0 90 255 90\n"
         "\tsCb 2 0 63 255 63\n"
         "\tsCr 2 0 63 255 63\n"
         "\tcY -19 64 0 38\n"
         "\tcCb -19 64 0 38 0\n"
         "\tcCr -19 64 0 38 0\n"},
        {"white luma only: seed 0 becomes 1, the finest shifts",
         request(4, 0, 0, 0, 0),
         {10, Chroma::C444},
         "filmgrn1\n"
         "E 0 9223372036854775807 1 1 1\n"
         "\tp 1 9 0 11 0 1 128 192 256 128 192 256\n"
         "\tsY 2 0 128 255 128\n"
         "\tsCb 0\n"
         "\tsCr 0\n"
         "\tcY 0 0 0 0\n"
         "\tcCb 0 0 0 0 0\n"
         "\tcCr 0 0 0 0 0\n"},
        {"chroma alone on 4:4:4, seed folded into 16 bits",
         request(0, 9, 0.7, 0, 70000),
         {8, Chroma::C444},
         "filmgrn1\n"
         "E 0 9223372036854775807 1 4466 1\n"
         "\tp 1 7 1 11 0 1 128 192 256 128 192 256\n"
         "\tsY 0\n"
         "\tsCb 2 0 115 255 115\n"
         "\tsCr 2 0 115 255 115\n"
         "\tcY 0 0 0 0\n"
         "\tcCb 0 0 0 90 0\n"
         "\tcCr 0 0 0 90 0\n"},
        {"strong grain: scaling shift down to 8",
         request(900, 0, 0, 0, 3),
         {8, Chroma::C420},
         "filmgrn1\n"
         "E 0 9223372036854775807 1 4 1\n"
         "\tp 1 9 0 8 0 1 128 192 256 128 192 256\n"
         "\tsY 2 0 240 255 240\n"
         "\tsCb 0\n"
         "\tsCr 0\n"
         "\tcY 0 0 0 0\n"
         "\tcCb 0 0 0 0 0\n"
         "\tcCr 0 0 0 0 0\n"},
        {"greyscale ignores uvar, as the filter does; the largest seed wraps to 1",
         request(1, 5, 0, 0, 65535),
         {12, Chroma::Mono},
         "filmgrn1\n"
         "E 0 9223372036854775807 1 1 1\n"
         "\tp 1 9 0 11 0 1 128 192 256 128 192 256\n"
         "\tsY 2 0 64 255 64\n"
         "\tsCb 0\n"
         "\tsCr 0\n"
         "\tcY 0 0 0 0\n"
         "\tcCb 0 0 0 0 0\n"
         "\tcCr 0 0 0 0 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Mapping m = mapGrain(c.request, c.format);
        EXPECT_EQ(tableText(m.params), c.text);
        EXPECT_EQ(joined(m.warnings), "");
    }
}

TEST(Av1Grain, ScalingMatchesTheFiltersVarianceAcrossCorrelations) {
    for (const double a : {0.0, 0.3, 0.5, 0.7, 0.8}) {
        for (const double b : {0.0, 0.45, 0.7}) {
            for (const double var : {4.0, 16.0, 60.0}) {
                SCOPED_TRACE(testing::Message() << "a " << a << " b " << b << " var " << var);
                const Mapping m = mapGrain(request(var, var, a, b, 1), {10, Chroma::C420});
                const double want = var * (1 - a) / (1 + a) * (1 - b) / (1 + b);
                for (const int level : {0, 128, 255}) {
                    EXPECT_NEAR(expressedVariance(m.params, m.params.y, m.params.arY, level) / want,
                                1.0, 0.05);
                    EXPECT_NEAR(expressedVariance(m.params, m.params.cb, m.params.arCb, level) /
                                    want,
                                1.0, 0.05);
                }
                // Every code within its field.
                EXPECT_GE(m.params.grainScaleShift, 0);
                EXPECT_LE(m.params.grainScaleShift, 3);
                for (const int c : m.params.arY) {
                    EXPECT_GE(c, -128);
                    EXPECT_LE(c, 127);
                }
            }
        }
    }
}

TEST(Av1Grain, RefusesWhatAv1CannotExpress) {
    const struct {
        const char* name;
        Request request;
        Format format;
        const char* says;
    } cases[] = {
        {"constant grain",
         [] {
             Request r = request(4, 0, 0, 0, 1);
             r.constant = true;
             return r;
         }(),
         {8, Chroma::C420},
         "every frame"},
        {"14 bits", request(4, 0, 0, 0, 1), {14, Chroma::C420}, "8, 10 and 12 bits"},
        {"correlation 1", request(4, 0, 1.0, 0, 1), {8, Chroma::C420}, "1.0"},
        {"correlation out of range",
         request(4, 0, 0, -0.1, 1),
         {8, Chroma::C420},
         "between 0.0 and 1.0"},
        {"stronger than the template",
         request(2000, 0, 0, 0, 1),
         {8, Chroma::C420},
         "at most 1016"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            mapGrain(c.request, c.format);
            ADD_FAILURE() << "accepted";
        } catch (const Inexpressible& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

// AV1 codes chroma points on 4:2:0 only where luma has points, so chroma grain alone gets luma
// points of zero scaling there; elsewhere luma has none. Either way luma gets no grain.
TEST(Av1Grain, ChromaWithoutLumaKeepsLumaClean) {
    for (const Chroma chroma : {Chroma::C420, Chroma::C422, Chroma::C444}) {
        const Mapping flat = mapGrain(request(0, 3, 0.3, 0, 1), {8, chroma});
        const Mapping both = mapGrain(request(3, 3, 0.3, 0, 1), {8, chroma});
        if (chroma == Chroma::C420) {
            EXPECT_EQ(flat.params.y, (std::vector<ScalingPoint>{{0, 0}, {255, 0}}));
        } else {
            EXPECT_TRUE(flat.params.y.empty());
        }
        EXPECT_EQ(flat.params.arY, std::vector<int>(4, 0));
        EXPECT_EQ(flat.params.cb, both.params.cb);
        EXPECT_EQ(flat.params.arCb, both.params.arCb);
        EXPECT_EQ(expressedVariance(flat.params, flat.params.y, flat.params.arY, 128), 0.0);
        EXPECT_TRUE(flat.warnings.empty()) << joined(flat.warnings);
    }
}

TEST(Av1Grain, WarnsWhereTheResultIsOnlyClose) {
    const struct {
        const char* name;
        Request request;
        const char* says; // empty: no warning
    } cases[] = {
        {"0.8 one way", request(4, 2, 0.8, 0, 1), ""},
        {"0.75 both ways", request(4, 2, 0.75, 0.75, 1), ""},
        {"above 0.8 one way", request(4, 2, 0, 0.85, 1), "vcorr 0.85: AV1's grain template"},
        {"0.8 both ways", request(4, 2, 0.8, 0.8, 1), "at 0.8 both ways"},
        {"too weak for the scaling steps", request(0.01, 0, 0, 0, 1),
         "var at level 0: AV1's scaling steps give the grain a variance 0.00878906 instead of "
         "0.01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string warnings = joined(mapGrain(c.request, {8, Chroma::C420}).warnings);
        if (*c.says == '\0') {
            EXPECT_EQ(warnings, "");
        } else {
            EXPECT_NE(warnings.find(c.says), std::string::npos) << warnings;
        }
    }
}

// A curve finer than AV1 codes keeps its span and the deviations AV1 would interpolate.
TEST(Av1Grain, ResamplesACurveWithTooManyPoints) {
    Request r = request(0, 0, 0, 0, 1);
    r.luma.clear();
    for (int i = 0; i < 20; ++i)
        r.luma.push_back({10 + 12 * i, 1.0 + i});
    r.chroma = r.luma;
    const Mapping m = mapGrain(r, {8, Chroma::C420});
    ASSERT_EQ(m.params.y.size(), 14u);
    ASSERT_EQ(m.params.cb.size(), 10u);
    EXPECT_EQ(m.params.y.front().level, 10);
    EXPECT_EQ(m.params.y.back().level, 238);
    EXPECT_EQ(m.params.y.back().scaling, m.params.cb.back().scaling);
    EXPECT_EQ(joined(m.warnings),
              "luma grain curve of 20 points resampled to the 14 AV1 allows\n"
              "chroma grain curve of 20 points resampled to the 10 AV1 allows\n");
    for (size_t i = 1; i < m.params.y.size(); ++i)
        EXPECT_GT(m.params.y[i].level, m.params.y[i - 1].level);

    r.luma = {{0, 1.0}, {0, 2.0}};
    EXPECT_THROW(mapGrain(r, {8, Chroma::C420}), std::invalid_argument);
}

// Of a curve finer than AV1 codes, the points kept are those that hold its shape: a narrow peak
// between two evenly spread points would be cut.
TEST(Av1Grain, KeepsTheShapeOfAReducedCurve) {
    std::vector<LevelVariance> curve;
    for (int i = 0; i < 20; ++i)
        curve.push_back({10 + 12 * i, i == 7 ? 16.0 : 1.0});
    const std::vector<LevelVariance> kept = reduced(curve, kMaxLumaPoints);
    ASSERT_EQ(kept.size(), 14u);
    EXPECT_EQ(kept.front().level, 10);
    EXPECT_EQ(kept.back().level, 238);
    bool peak = false;
    for (const LevelVariance& lv : kept)
        peak = peak || (lv.level == 94 && lv.variance == 16.0);
    EXPECT_TRUE(peak);
    // The flat sides need only the points around the peak and the ends.
    EXPECT_EQ(reduced(curve, 5).size(), 5u);
    const std::vector<LevelVariance> five = reduced(curve, 5);
    EXPECT_EQ(five[1].level, 82);
    EXPECT_EQ(five[2].level, 94);
    EXPECT_EQ(five[3].level, 106);
}

// The tonal curve becomes the scaling function: AV1's grain at each level is the filter's there,
// var x gain^2, at the curve's points, between them (both interpolate linearly in deviation) and
// beyond its ends.
// AV1 rounds its scaled grain once, to the clip's steps: each level asks for the variance whose
// rounding is the one given, more for grain of a fifth of a step (which rounding thins), less from
// under half a step on (where rounding adds up to 1/12 of a step squared), the correlations' share
// of var included.
TEST(Av1Grain, UnroundedRequestAsksForTheVarianceWhoseRoundingIsGiven) {
    struct Case {
        int bits;
        double variance, hcorr, vcorr;
        bool more; // asked for more than given: grain that rounding thins
    };
    for (const Case& c : {Case{8, 0.04, 0.0, 0.0, true}, Case{8, 0.25, 0.0, 0.0, false},
                          Case{8, 4.0, 0.5, 0.2, false}, Case{10, 0.003, 0.0, 0.0, true},
                          Case{10, 0.01, 0.0, 0.0, false}, Case{10, 1.0, 0.3, 0.0, false}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, variance " << c.variance);
        const std::vector<LevelVariance> out =
            unroundedRequest({{0, 0.0}, {100, c.variance}}, c.bits, c.hcorr, c.vcorr);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].level, 0);
        EXPECT_EQ(out[0].variance, 0.0);
        EXPECT_EQ(out[1].level, 100);
        const double share = grain::correlatedShare(c.hcorr) * grain::correlatedShare(c.vcorr);
        const double steps = std::ldexp(1.0, 2 * (c.bits - 8));
        const double wanted = c.variance * share * steps; // the field's, in steps squared
        EXPECT_NEAR(grain::curvedVariance(std::sqrt(out[1].variance * share * steps), 1.0) / wanted,
                    1.0, 1e-6);
        EXPECT_EQ(out[1].variance > c.variance, c.more);
    }
}

// With finestScaling (the model's tables) each luma point takes the scaling whose grain, as AV1
// makes it, is nearest the asked grain once rounded: AV1 rounds its template (of deviation 32 in
// 8-bit units, halved by each grain_scale_shift) to whole steps, then the scaled grain again. At a
// fifth of a step the plain table's one rounding of the scaled grain is far off; at a tenth AV1's
// steps lie 30% apart.
TEST(Av1Grain, FinestScalingChoosesTheScalingForTheRoundedGrain) {
    struct Case {
        int bits;
        double strongest, weakest; // the field's variances, before rounding
        double tolerance;
    };
    for (const Case& c : {Case{8, 0.04, 0.01, 0.3}, Case{8, 1.0, 0.06, 0.1}, Case{8, 4.0, 0.5, 0.1},
                          Case{10, 0.25, 0.004, 0.1}, Case{10, 9.0, 0.2, 0.1}}) {
        SCOPED_TRACE(testing::Message()
                     << c.bits << " bits, " << c.strongest << " to " << c.weakest);
        Request r;
        r.luma = {{0, c.strongest}, {128, c.weakest}, {255, c.weakest}};
        r.seed = 3;
        const Mapping plain = mapGrain(r, {c.bits, Chroma::C420});
        r.finestScaling = true;
        const Mapping fine = mapGrain(r, {c.bits, Chroma::C420});
        const double step = std::ldexp(1.0, c.bits - 8);
        // The grain at a point, and the asked grain, both rounded, in steps.
        const auto shown = [&](const Parameters& p, size_t i) {
            const grain::CurvedVariance av1(std::ldexp(32.0, -p.grainScaleShift) * step);
            return std::sqrt(av1(p.y[i].scaling, p.scalingShift));
        };
        ASSERT_EQ(fine.params.y.size(), r.luma.size());
        double fineWorst = 0.0, plainWorst = 0.0;
        for (size_t i = 0; i < r.luma.size(); ++i) {
            const double want =
                std::sqrt(grain::curvedVariance(std::sqrt(r.luma[i].variance) * step, 1.0));
            fineWorst = std::max(fineWorst, std::abs(shown(fine.params, i) / want - 1.0));
            plainWorst = std::max(plainWorst, std::abs(shown(plain.params, i) / want - 1.0));
            EXPECT_LE(fine.params.y[i].scaling, 255);
        }
        // The points are chosen for the levels between them too, at a cost of up to a percent.
        EXPECT_LE(fineWorst, plainWorst + 0.01);
        EXPECT_LT(fineWorst, c.tolerance);
    }
}

TEST(Av1Grain, ScalingFollowsTheTonalCurve) {
    grain::ToneCurve curve;
    ASSERT_EQ(grain::parseCurve("16:0.5 128:1.5 235.4:0.75", curve), "");
    const std::vector<LevelVariance> v = curvedVariance(9.0, curve);
    ASSERT_EQ(v.size(), 5u);
    const int levels[] = {0, 16, 128, 235, 255};
    const double variances[] = {2.25, 2.25, 20.25, 9.0 * 0.75 * 0.75, 9.0 * 0.75 * 0.75};
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].level, levels[i]);
        EXPECT_NEAR(v[i].variance, variances[i], 0.05) << i;
    }
    EXPECT_EQ(curvedVariance(4.0, grain::ToneCurve()).size(), flatCurve(4.0).size());

    Request r = request(0, 0, 0, 0, 1);
    r.luma = curvedVariance(16.0, curve);
    r.chroma = curvedVariance(8.0, curve);
    const Mapping m = mapGrain(r, {8, Chroma::C420});
    for (const int level : {0, 16, 40, 72, 128, 200, 235, 255}) {
        const double g = curve.gainAt(level);
        EXPECT_NEAR(expressedVariance(m.params, m.params.y, m.params.arY, level) / (16.0 * g * g),
                    1.0, 0.06)
            << level;
        EXPECT_NEAR(expressedVariance(m.params, m.params.cb, m.params.arCb, level) / (8.0 * g * g),
                    1.0, 0.06)
            << level;
    }
}

class Av1GrainTableRun : public cli::ToolTest {};

TEST_F(Av1GrainTableRun, WritesTheTableFromTheInputsHeaderOrRawFormat) {
    // Only the header is read: what follows it would be refused as a frame.
    cli::writeFile(path("in.y4m"),
                   "YUV4MPEG2 W64 H32 F25:1 Ip A1:1 C420p10 XYSCSS=420P10\nnot a frame");
    const cli::Result fromY4m =
        run({"--var", "4", "--uvar", "2", "--hcorr", "0.3", "--vcorr", "0.5", "--seed", "7",
             "--av1-grain-table", path("t.txt"), path("in.y4m")});
    EXPECT_EQ(fromY4m.status, 0) << fromY4m.err;
    EXPECT_EQ(fromY4m.err, "");
    const std::string table = cli::readFile(path("t.txt"));
    EXPECT_EQ(table, tableText(mapGrain(request(4, 2, 0.3, 0.5, 7), {10, Chroma::C420}).params));

    const cli::Result fromRaw =
        run({"--var=4", "--uvar=2", "--hcorr=0.3", "--vcorr=0.5", "--seed=7", "--raw",
             "64x32:yuv420p10le", "--av1-grain-table", "-"});
    EXPECT_EQ(fromRaw.status, 0) << fromRaw.err;
    EXPECT_EQ(fromRaw.out, table);

    // The filter's defaults: var 1, no chroma grain; a seed from the clock is told.
    const cli::Result defaults = run({"--raw", "64x32:yuv420p", "--av1-grain-table", "-"});
    EXPECT_EQ(defaults.status, 0) << defaults.err;
    EXPECT_NE(defaults.out.find("\tsY 2 0 64 255 64\n\tsCb 0\n"), std::string::npos)
        << defaults.out;
    EXPECT_EQ(defaults.err.rfind("mottle: seed ", 0), 0u) << defaults.err;
}

TEST_F(Av1GrainTableRun, RefusesAndWarnsOnStandardError) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--constant", "--raw", "64x32:yuv420p"},
         1,
         "mottle: AV1 cannot express this grain: --constant: AV1 draws new grain for every "
         "frame\n"},
        {{"--raw", "64x32:gbrp"}, 1, "RGB video"},
        {{"--raw", "64x32:yuv411p"}, 1, "chroma subsampling"},
        {{"--raw", "64x32:yuv420p16le"}, 1, "16-bit video"},
        {{"--hcorr", "0.9", "--seed", "1", "--raw", "64x32:yuv420p"},
         0,
         "mottle: warning: hcorr 0.9, vcorr 0: AV1's grain template"},
        {{}, 2, "--av1-grain-table needs INPUT or --raw"},
        {{"a.y4m", "b.y4m"}, 2, "give INPUT only"},
        {{"--preview", "p.png", "--raw", "64x32:yuv420p"}, 2, "cannot be combined"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--av1-grain-table", path("t.txt")});
        const cli::Result r = run(args);
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos);
        EXPECT_EQ(cli::fs::exists(dir / "t.txt"), c.status == 0);
        cli::fs::remove(dir / "t.txt");
    }
}

// --uvar alone keeps the filter's default var of 1.0, as a run of the filter does; chroma grain
// alone on 4:2:0 is written beside luma points of zero scaling.
TEST_F(Av1GrainTableRun, ChromaGrainAloneOnlyWithVarZero) {
    struct Case {
        std::vector<std::string> args;
        double var;
    };
    for (const Case& c : {Case{{"--uvar", "2"}, 1.0}, Case{{"--var", "0", "--uvar", "2"}, 0.0}}) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", "--seed", "7", "--raw", "64x32:yuv420p", "--av1-grain-table",
                                 path("t.txt")});
        const cli::Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string table = cli::readFile(dir / "t.txt");
        EXPECT_EQ(table, tableText(mapGrain(request(c.var, 2, 0, 0, 7), {8, Chroma::C420}).params));
        EXPECT_EQ(table.find("\tsY 2 0 0 255 0\n") != std::string::npos, c.var == 0.0) << table;
    }
}

// --iso writes the model's own points: at each level AV1's grain, once AV1 has rounded it, has the
// model's deviation (its scaling steps aside), zero at both ends of the range; chroma is uvar at
// mid-grey, following the luma's strength. PQ's grain near black is 38 times its highlights', so
// AV1's scaling values, at most 255, leave the highlights values of 3 to 6, 15% or more apart.
TEST_F(Av1GrainTableRun, IsoWritesTheModelsScalingPoints) {
    struct Case {
        const char* transfer;
        const char* raw;
        int bits;
        double iso;
        double tolerance;
    };
    for (const Case& c : {Case{"bt1886", "1920x1080:yuv420p", 8, 3200, 0.1},
                          Case{"pq", "3840x2160:yuv420p10le", 10, 1600, 0.2},
                          Case{"hlg", "1920x1080:yuv420p10le", 10, 6400, 0.1}}) {
        SCOPED_TRACE(c.transfer);
        const cli::Result r =
            run({"-q", "--iso", std::to_string(c.iso), "--transfer", c.transfer, "--uvar", "2",
                 "--hcorr", "0.3", "--seed", "7", "--raw", c.raw, "--av1-grain-table", "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        const int width = c.raw[0] == '3' ? 3840 : 1920, height = width * 9 / 16;
        const grain::PhotonNoise model{c.iso, *grain::transferNamed(c.transfer),
                                       static_cast<double>(width) * height};
        Request q;
        const double mid = model.deviationAt(model.midGrey());
        q.luma = unroundedRequest(modelVariance(model, kMaxLumaPoints, mid * mid, 0.3, 0.0), c.bits,
                                  0.3, 0.0);
        q.chroma = modelVariance(model, kMaxChromaPoints, 2.0, 0.0, 0.0);
        q.hcorr = 0.3;
        q.seed = 7;
        q.finestScaling = true;
        const Mapping m = mapGrain(q, {c.bits, Chroma::C420});
        EXPECT_EQ(r.out, tableText(m.params));
        ASSERT_EQ(m.params.y.size(), static_cast<size_t>(kMaxLumaPoints));
        EXPECT_EQ(m.params.y.front().scaling, 0);
        EXPECT_EQ(m.params.y.back().scaling, 0);
        // AV1 rounds the grain it scales once, to the clip's steps.
        const double step = std::ldexp(1.0, c.bits - 8);
        for (int level = 16; level <= 235; level += 73) {
            const double want = model.deviationAt(level);
            const double field =
                expressedVariance(m.params, m.params.y, m.params.arY, level) * step * step;
            EXPECT_NEAR(std::sqrt(grain::curvedVariance(std::sqrt(field), 1.0)) / step / want, 1.0,
                        c.tolerance)
                << level;
        }
        const int midLevel = static_cast<int>(std::lround(model.midGrey()));
        const double chromaAtMid =
            expressedVariance(m.params, m.params.cb, m.params.arCb, midLevel);
        // Ten points for chroma: the line between two of them passes mid-grey up to 15% high.
        EXPECT_NEAR(chromaAtMid / (2.0 * 0.7 / 1.3), 1.0, 0.2);
    }
}

// Chunks of one clip get different table seeds; the first chunk, and a run without --start, the
// whole clip's.
TEST_F(Av1GrainTableRun, StartGivesEachChunkASeedOfItsOwn) {
    const auto tableFor = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {
            "-q", "--var", "4", "--seed", "7", "--raw", "64x32:yuv420p", "--av1-grain-table", "-"};
        args.insert(args.end(), extra.begin(), extra.end());
        const cli::Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const std::string whole = tableFor({});
    EXPECT_EQ(whole, tableText(mapGrain(request(4, 0, 0, 0, 7), {8, Chroma::C420}).params));
    EXPECT_EQ(tableFor({"--start", "0"}), whole);
    const std::string chunk = tableFor({"--start", "240"});
    EXPECT_NE(chunk, whole);
    EXPECT_NE(chunk.find("E 0 9223372036854775807 1 " + std::to_string(chunkSeed(8, 240)) + " 1"),
              std::string::npos)
        << chunk;
    std::vector<bool> taken((1 << kSeedBits) - 1, false);
    for (int start = 0; start < (1 << kSeedBits) - 1; ++start) {
        const int seed = chunkSeed(8, start);
        ASSERT_TRUE(seed >= 1 && seed < (1 << kSeedBits)) << start;
        ASSERT_FALSE(taken[static_cast<size_t>(seed - 1)]) << start;
        taken[static_cast<size_t>(seed - 1)] = true;
    }
    EXPECT_EQ(chunkSeed(8, 0), 8);
    EXPECT_EQ(chunkSeed(8, (1 << kSeedBits) - 1), 8);
}

} // namespace
