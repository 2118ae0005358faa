/*
 * Turns the grain options into an AV1 film grain table without reading a frame. writeGrainTable
 * gets the clip's format from formatOf, builds a request from the photon-noise model when iso is
 * above zero and from the variances and tone curve otherwise, and lets av1::mapGrain fit it to the
 * format av1FormatOf gives. The table's text is complete before the output is opened, so a failure
 * up to then leaves the target untouched.
 */
#include "grain_table_job.h"

#include "grain/grain.h"
#include "grain/tone_curve.h"

#include "output_file.h"
#include "pipeline.h"
#include "video_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace tool {
namespace {

// The filter's own defaults, which the tool leaves to it when it runs the filter.
constexpr double kDefaultVar = 1.0;
constexpr double kDefaultUvar = 0.0;

// Closes only what fopen opened here, so standard input stays open. Pass it by reference: a copy
// would close the same file twice.
struct InputFile {
    std::FILE* file = nullptr;
    bool owned = false;
    ~InputFile() {
        if (owned) std::fclose(file);
    }
};

// INPUT is opened even when --raw supplies the format, so a missing file or a clash with the
// table's path is still reported. With --raw nothing is read from it.
StreamFormat formatOf(const Options& o, InputFile& in) {
    if (!o.input.empty()) {
        if (o.input == "-") {
            in.file = stdin;
        } else {
            in.file = std::fopen(o.input.c_str(), "rb");
            if (!in.file) throw RunError(o.input + ": " + std::strerror(errno));
            in.owned = true;
        }
        // Compares the open file, not the two names, so links and redirected standard input are
        // caught too.
        if (o.av1GrainTable != "-" && sameRegularFile(fileno(in.file), o.av1GrainTable)) {
            throw UsageError("--av1-grain-table '" + o.av1GrainTable +
                             "' is the same file as INPUT; refusing to overwrite the input");
        }
    }
    if (!o.raw.empty()) {
        try {
            return parseRawFormat(o.raw);
        } catch (const StreamError& e) {
            throw UsageError(std::string("--raw: ") + e.what());
        }
    }
    const std::string name = o.input == "-" ? "standard input" : o.input;
    // Opening the reader parses the stream header and nothing after it.
    return openY4m(fileSource(in.file, name))->format();
}

std::optional<float> toFloat(const std::optional<double>& v) {
    if (!v) return std::nullopt;
    return static_cast<float>(*v);
}

// The photon-noise model's grain straight from the model's points for the clip's size: luma as
// the filter adds it, rounding included, chroma of uvar at mid-grey following the luma's strength
// as the filter's does.
av1::Request modelRequest(const Options& o, const VideoInfo& vi) {
    const grain::PhotonNoise model{
        *o.iso, o.transfer ? *grain::transferNamed(*o.transfer) : grain::Transfer::Bt1886,
        static_cast<double>(vi.width) * static_cast<double>(vi.height)};
    // The model gives a deviation and the request takes a variance, hence the square: a deviation
    // of 1.5 at mid-grey becomes 2.25.
    const double mid = model.deviationAt(model.midGrey());
    const double hcorr = o.hcorr.value_or(0.0), vcorr = o.vcorr.value_or(0.0);
    av1::Request request;
    request.luma = av1::unroundedRequest(
        av1::modelVariance(model, av1::kMaxLumaPoints, mid * mid, hcorr, vcorr),
        vi.BitsPerComponent(), hcorr, vcorr);
    request.chroma =
        av1::modelVariance(model, av1::kMaxChromaPoints, o.uvar.value_or(kDefaultUvar), 0.0, 0.0);
    request.finestScaling = true;
    return request;
}

} // namespace

av1::Format av1FormatOf(const VideoInfo& vi) {
    av1::Format f;
    f.bits = vi.BitsPerComponent();
    if (vi.IsY()) {
        f.chroma = av1::Chroma::Mono;
    } else if (vi.Is420()) {
        f.chroma = av1::Chroma::C420;
    } else if (vi.Is422()) {
        f.chroma = av1::Chroma::C422;
    } else if (vi.Is444()) {
        f.chroma = av1::Chroma::C444;
    } else if (vi.IsRGB()) {
        throw av1::Inexpressible("RGB video: AV1 film grain applies to YUV and greyscale");
    } else {
        // Subsampling is judged before depth, so float RGB is reported as RGB. Of the depths only
        // 32 is refused here; others go on to mapGrain as they are.
        throw av1::Inexpressible("this chroma subsampling: AV1 codes 4:2:0, 4:2:2 and 4:4:4");
    }
    if (f.bits == 32) throw av1::Inexpressible("float samples: AV1 codes 8, 10 and 12 bits only");
    return f;
}

void writeGrainTable(const Options& o) {
    InputFile in;
    const StreamFormat format = formatOf(o, in);

    av1::Request request;
    if (o.iso && *o.iso > 0.0) {
        request = modelRequest(o, format.vi);
    } else {
        grain::ToneCurve curve;
        const std::string why =
            grain::curveOf({o.curve ? o.curve->c_str() : nullptr, toFloat(o.shadows),
                            toFloat(o.midtones), toFloat(o.highlights)},
                           curve);
        // An empty answer means the curve was filled in.
        if (!why.empty()) throw UsageError(why);
        request.luma = av1::curvedVariance(o.var.value_or(kDefaultVar), curve);
        request.chroma = av1::curvedVariance(o.uvar.value_or(kDefaultUvar), curve);
    }
    request.hcorr = o.hcorr.value_or(0.0);
    request.vcorr = o.vcorr.value_or(0.0);
    request.constant = o.constant;
    // A negative seed counts as not given: --seed -5 draws a fresh one and has it printed.
    const bool seedGiven = o.seed && *o.seed >= 0;
    request.seed = seedGiven ? *o.seed : grain::freshSeed();

    av1::Mapping mapping;
    try {
        mapping = av1::mapGrain(request, av1FormatOf(format.vi));
    } catch (const av1::Inexpressible& e) {
        throw RunError(std::string("AV1 cannot express this grain: ") + e.what());
    }
    // Shifted for the clip frame INPUT starts at, before the message below, so the AV1 seed
    // printed is the one in the table.
    mapping.params.randomSeed = av1::chunkSeed(mapping.params.randomSeed, o.start);
    if (!o.quiet && !seedGiven) {
        std::fprintf(stderr, "mottle: seed %lld (AV1 seed %d)\n", request.seed,
                     mapping.params.randomSeed);
    }
    for (const std::string& w : mapping.warnings)
        std::fprintf(stderr, "mottle: warning: %s\n", w.c_str());

    const std::string text = av1::tableText(mapping.params);
    OutputFile out(o.av1GrainTable);
    if (std::fwrite(text.data(), 1, text.size(), out.file()) != text.size()) {
        throw OutputError(out.name() + ": " + std::strerror(errno));
    }
    // Puts the finished table in place; leaving by an exception before this makes the destructor
    // drop the temporary file.
    out.commit();
}

} // namespace tool
