/*
 * Turns a call's curve arguments into a ToneCurve and evaluates such curves. curveOf chooses
 * between the text form, read by parseCurve, and the three shortcut values; an empty string means
 * success and anything else is the reason for refusal. The caller's curve is assigned only once
 * every check has passed, so a refused call leaves it as it was. gainAt relies on the strictly
 * increasing x values that both forms provide.
 */
#include "grain/tone_curve.h"

#include "grain/read_number.h"
#include "grain/script_functions.h"

#include <algorithm>
#include <cmath>

namespace grain {
namespace {

bool readFinite(const std::string& text, double& value) {
    return readNumber(text, value) && std::isfinite(value);
}

std::string pointText(size_t index, const std::string& token) {
    return "point " + std::to_string(index + 1) + " ('" + token + "')";
}

} // namespace

bool ToneCurve::identity() const {
    // An empty curve counts as identity, because all_of is true of an empty range.
    return std::all_of(points.begin(), points.end(),
                       [](const CurvePoint& p) { return p.gain == 1.0; });
}

double ToneCurve::gainAt(double x) const {
    if (points.empty()) return 1.0;
    if (x <= points.front().x) return points.front().gain;
    if (x >= points.back().x) return points.back().gain;
    size_t k = 1;
    // Needs no bounds check: the returns above leave x strictly between the first and last points,
    // so the loop stops at the last point at the latest. With points 16:1 and 128:2, x = 72 gives
    // 1 + 1 * 56 / 112 = 1.5.
    while (points[k].x <= x)
        ++k;
    const CurvePoint& a = points[k - 1];
    const CurvePoint& b = points[k];
    return a.gain + (b.gain - a.gain) * (x - a.x) / (b.x - a.x);
}

std::string parseCurve(const std::string& text, ToneCurve& curve) {
    std::vector<std::string> tokens;
    size_t at = 0;
    while (true) {
        at = text.find_first_not_of(" \t\r\n", at);
        if (at == std::string::npos) break;
        // The last token may run to the end of the text, where find_first_of returns npos; min
        // turns that into the text's size.
        const size_t end = std::min(text.find_first_of(" \t\r\n", at), text.size());
        tokens.push_back(text.substr(at, end - at));
        at = end;
    }
    if (tokens.empty()) return "no points: give \"x:gain x:gain ...\"";
    if (tokens.size() > static_cast<size_t>(kMaxCurvePoints)) {
        return std::to_string(tokens.size()) + " points, at most " +
               std::to_string(kMaxCurvePoints) + " are allowed";
    }
    ToneCurve parsed;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        const size_t colon = token.find(':');
        CurvePoint p;
        if (colon == std::string::npos || !readFinite(token.substr(0, colon), p.x) ||
            !readFinite(token.substr(colon + 1), p.gain)) {
            return pointText(i, token) + " is not x:gain with two finite numbers";
        }
        if (p.x < 0.0 || p.x > 255.0) return pointText(i, token) + " has x outside 0 to 255";
        if (p.gain < 0.0) return pointText(i, token) + " has a gain below 0";
        // The float kernels hold gains as floats, as the shortcuts are held.
        if (std::isinf(static_cast<float>(p.gain))) {
            return pointText(i, token) +
                   " has a gain beyond float's range: a gain must be a finite number, 0 or more";
        }
        // Equal x values are refused as well, since gainAt divides by the distance between
        // neighbouring points.
        if (!parsed.points.empty() && p.x <= parsed.points.back().x) {
            return pointText(i, token) + " does not lie right of the point before it: the x " +
                   "values must strictly increase";
        }
        parsed.points.push_back(p);
    }
    curve = std::move(parsed);
    return std::string();
}

ToneCurve shortcutCurve(double shadows, double midtones, double highlights) {
    ToneCurve c;
    c.points = {
        {kShadowsLevel, shadows}, {kMidtonesLevel, midtones}, {kHighlightsLevel, highlights}};
    return c;
}

bool isAcceptedShortcut(double value) {
    return std::isfinite(value) && value >= 0.0;
}

std::string curveOf(const CurveArguments& a, ToneCurve& curve) {
    // Tests whether a value was given, not what it is, so a shortcut of 0 counts.
    const bool shortcut = a.shadows || a.midtones || a.highlights;
    if (a.curve && shortcut) return kCurveWithShortcut;
    if (a.curve) {
        const std::string why = parseCurve(a.curve, curve);
        return why.empty() ? why : "curve: " + why;
    }
    if (a.shadows && !isAcceptedShortcut(*a.shadows)) return kBadShadows;
    if (a.midtones && !isAcceptedShortcut(*a.midtones)) return kBadMidtones;
    if (a.highlights && !isAcceptedShortcut(*a.highlights)) return kBadHighlights;
    // A shortcut left out takes gain 1 at its level: shadows = 0.5 alone gives 16:0.5, 128:1,
    // 235:1. With no curve argument at all, curve is reset to the empty one.
    curve = shortcut ? shortcutCurve(a.shadows.value_or(kDefaultShortcut),
                                     a.midtones.value_or(kDefaultShortcut),
                                     a.highlights.value_or(kDefaultShortcut))
                     : ToneCurve();
    return std::string();
}

} // namespace grain
