// The estimate's print forms and its AV1 film grain table.
#include "estimate.h"
#include "estimate_model.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tool::estimate {
namespace {

// A number with at most the given decimals, trailing zeros dropped.
std::string number(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    std::string s = text;
    // Only text with a decimal point may lose zeros, so 100 at 0 decimals stays "100". At 3
    // decimals, 3 goes from "3.000" to "3." and then to "3".
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
    }
    // A small negative such as -0.0001 at 3 decimals prints as "-0.000" and is trimmed to "-0".
    if (s == "-0") s = "0";
    return s;
}

std::string curveText(const grain::ToneCurve& c, char separator) {
    std::string s;
    for (const grain::CurvePoint& p : c.points) {
        if (!s.empty()) s += separator;
        s += number(p.x, 1) + ":" + number(p.gain, 3);
    }
    return s;
}

std::string scriptCall(const Parameters& p, bool chroma) {
    std::string s = "Mottle(var=" + number(p.var, 3);
    if (chroma) s += ", uvar=" + number(p.uvar, 3);
    s += ", hcorr=" + number(p.hcorr, 3) + ", vcorr=" + number(p.vcorr, 3);
    if (!p.curve.points.empty()) s += ", curve=\"" + curveText(p.curve, ' ') + "\"";
    return s + ")";
}

// JSON has no spelling for NaN or infinity; number() would print them as words and break the
// document.
std::string jsonNumber(double v, int decimals) {
    return std::isfinite(v) ? number(v, decimals) : "null";
}

// The members come without enclosing braces, because jsonText puts them both at the top level and
// inside each segment's object. The curve key stays, as null, when there are no points, whereas
// scriptCall leaves its argument out.
std::string jsonParameters(const Parameters& p, bool chroma) {
    std::string s = "\"var\": " + jsonNumber(p.var, 4);
    if (chroma) s += ", \"uvar\": " + jsonNumber(p.uvar, 4);
    s += ", \"hcorr\": " + jsonNumber(p.hcorr, 4) + ", \"vcorr\": " + jsonNumber(p.vcorr, 4);
    s += ", \"curve\": ";
    s += p.curve.points.empty() ? "null" : "\"" + curveText(p.curve, ' ') + "\"";
    return s;
}

std::string jsonList(const std::vector<double>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? ", " : "") + jsonNumber(v[i], 4);
    return s + "]";
}

// The filter's grain at every level as the variance parameter AV1's scaling should carry there.
// The filter rounds the noise, scales it by the curve's gain and rounds again, which at a few
// steps of strength is a staircase in the gain (at 8 bits, chroma of uvar 4, hcorr 0.5, vcorr 0.2
// keeps 12% of its variance at gain 0.4 and 64% at gain 0.5, not 16% and 25%); AV1 rounds its
// scaled grain once. So each level asks for the strength whose one rounding gives the filter's
// variance there.
std::vector<av1::LevelVariance> curvedRequest(double filterVar, const Parameters& p, int bits,
                                              int maxPoints) {
    // Without a curve or without noise there is no staircase to model, so the strength goes
    // straight through, a negative one raised to 0.
    if (p.curve.points.empty() || filterVar <= 0) {
        return av1::curvedVariance(std::max(filterVar, 0.0), p.curve);
    }
    // A clip step measures 2^(8-bits) in 8-bit units and q2 is its square: 1 at 8 bits, 1/16 at 10
    // bits. Dividing by it takes the field's variance to steps, where the rounding happens. With
    // variance 4, hcorr 0.5 and vcorr 0.2 at 8 bits the field has 4 * 1/3 * 2/3 = 0.89, a sigma of
    // 0.94.
    const double q2 = std::ldexp(1.0, 2 * (8 - bits));
    const double sigma = std::sqrt(fieldVariance(filterVar, p.hcorr, p.vcorr) / q2);
    const CurvedVariance variance(sigma);
    std::vector<av1::LevelVariance> dense;
    for (int level = 0; level <= 255; ++level) {
        // The twice-rounded variance at this level's gain becomes the variance a single rounding
        // would need; q2 and filterVariance then undo the two conversions made for sigma.
        const double field = grain::unroundedVariance(variance(p.curve.gainAt(level)));
        dense.push_back({level, filterVariance(field * q2, p.hcorr, p.vcorr)});
    }
    return av1::reduced(dense, maxPoints);
}

} // namespace

// Of equally long segments the earliest wins, since max_element keeps the first maximum. The list
// must not be empty, as the end iterator would be dereferenced, and the reference points into r,
// so r has to outlive it.
const Segment& longestSegment(const Result& r) {
    return *std::max_element(
        r.segments.begin(), r.segments.end(),
        [](const Segment& a, const Segment& b) { return a.last - a.first < b.last - b.first; });
}

std::string scriptText(const Result& r) {
    if (r.segments.size() == 1) return scriptCall(r.segments[0].params, r.chroma) + "\n";
    // One call per segment, spliced back together.
    std::string s;
    // Segments 0-99 and 100-249 give "Trim(0, 99).Mottle(...) ++ Trim(100, 0).Mottle(...)". Trim
    // takes an end of 0 as the clip's last frame, so the final piece runs to the end.
    for (size_t i = 0; i < r.segments.size(); ++i) {
        const Segment& seg = r.segments[i];
        const bool last = i + 1 == r.segments.size();
        s += (i ? " ++ " : "") + std::string("Trim(") + std::to_string(seg.first) + ", " +
             std::to_string(last ? 0 : seg.last) + ")." + scriptCall(seg.params, r.chroma);
    }
    return s + "\n";
}

std::string optionsText(const Result& r) {
    const Parameters& p = longestSegment(r).params;
    std::string s = "--var " + number(p.var, 3);
    if (r.chroma) s += " --uvar " + number(p.uvar, 3);
    s += " --hcorr " + number(p.hcorr, 3) + " --vcorr " + number(p.vcorr, 3);
    // No blanks inside the value: the line is meant for the shell's word splitting.
    if (!p.curve.points.empty()) s += " --curve " + curveText(p.curve, ',');
    return s + "\n";
}

std::string jsonText(const Result& r) {
    std::string s = "{\n  \"mode\": \"" + std::string(r.blind ? "blind" : "denoised") + "\",\n";
    s += "  \"bits\": " + std::to_string(r.bits) + ", \"frames\": " + std::to_string(r.frames) +
         ", \"every\": " + std::to_string(r.every) + ",\n";
    s += "  " + jsonParameters(longestSegment(r).params, r.chroma) + ",\n";
    s += "  \"segments\": [";
    for (size_t i = 0; i < r.segments.size(); ++i) {
        const Segment& seg = r.segments[i];
        s += i ? ",\n    {" : "\n    {";
        s += "\"first\": " + std::to_string(seg.first) + ", \"last\": " + std::to_string(seg.last) +
             ", \"sampled\": " + std::to_string(seg.sampled) + ",\n     " +
             jsonParameters(seg.params, r.chroma) +
             ",\n     \"spread\": " + jsonNumber(seg.spread, 4) + ",\n     \"bands\": [";
        // A negative sd, chroma sd or gain marks a band without a value and is written as null.
        for (size_t b = 0; b < seg.bands.size(); ++b) {
            const Band& band = seg.bands[b];
            s += b ? ",\n       {" : "\n       {";
            s += "\"level\": " + std::to_string(band.level) +
                 ", \"samples\": " + number(band.samples, 0) +
                 ", \"sd\": " + (band.sd < 0 ? "null" : jsonNumber(band.sd, 4));
            if (r.chroma) {
                s += ", \"chroma_samples\": " + number(band.usamples, 0) +
                     ", \"chroma_sd\": " + (band.usd < 0 ? "null" : jsonNumber(band.usd, 4));
            }
            s += ", \"gain\": " + (band.gain < 0 ? "null" : jsonNumber(band.gain, 3)) + "}";
        }
        s += "],\n     \"frame_sd\": " + jsonList(seg.frameSd);
        if (r.chroma) s += ",\n     \"frame_chroma_sd\": " + jsonList(seg.frameUsd);
        s += "}";
    }
    return s + "\n  ]\n}\n";
}

std::string grainTableText(const Result& r, const av1::Format& format, long long seed,
                           std::vector<std::string>& warnings) {
    std::string out = "filmgrn1\n";
    // The table's times are in the encoder's ticks, 10 MHz.
    constexpr double kTicks = 1e7;
    // Each time comes from the absolute frame number, so rounding errors don't add up over the
    // segments. At 24000/1001 frames per second, frame 24 is tick 10010000.
    auto ticks = [&](int frame) {
        return static_cast<long long>(std::llround(frame * kTicks * r.fpsDen / r.fpsNum));
    };
    for (size_t i = 0; i < r.segments.size(); ++i) {
        const Segment& seg = r.segments[i];
        av1::Request request;
        request.luma = curvedRequest(seg.params.var, seg.params, r.bits, av1::kMaxLumaPoints);
        request.chroma = curvedRequest(r.chroma ? seg.params.uvar : 0.0, seg.params, r.bits,
                                       av1::kMaxChromaPoints);
        request.hcorr = seg.params.hcorr;
        request.vcorr = seg.params.vcorr;
        request.seed = seed + static_cast<long long>(i);
        const av1::Mapping m = av1::mapGrain(request, format);
        for (const std::string& w : m.warnings)
            warnings.push_back(r.segments.size() > 1 ? "frames " + std::to_string(seg.first) + "-" +
                                                           std::to_string(seg.last) + ": " + w
                                                     : w);
        std::string entry = av1::tableText(m.params);
        // tableText gives a table of its own for this segment; its two leading lines go because
        // out already starts with the signature and the E line below carries the segment's times.
        entry.erase(0, entry.find('\n') + 1); // the file's signature
        entry.erase(0, entry.find('\n') + 1); // the one entry's time line
        // An entry ends where the next segment starts, not after its own last frame, so the times
        // join without a gap; the last entry is open-ended.
        const long long end = i + 1 == r.segments.size() ? std::numeric_limits<long long>::max()
                                                         : ticks(r.segments[i + 1].first);
        char line[96];
        std::snprintf(line, sizeof line, "E %lld %lld 1 %d 1\n", ticks(seg.first), end,
                      m.params.randomSeed);
        out += line + entry;
    }
    return out;
}

} // namespace tool::estimate
