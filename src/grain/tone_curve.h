// The tonal response curve: how strongly grain shows at each brightness. Points (x, gain) with x
// on the 8-bit scale at every depth, as the variances are, and gain a factor on the grain's
// amplitude; linear between points, constant outside the end points. The script functions and
// the tool read the same text through parseCurve, so both refuse the same curves in the same
// words.
#ifndef MOTTLE_GRAIN_TONE_CURVE_H
#define MOTTLE_GRAIN_TONE_CURVE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace grain {

constexpr int kMaxCurvePoints = 16;
// Where the shortcuts put their points.
constexpr double kShadowsLevel = 16.0;
constexpr double kMidtonesLevel = 128.0;
constexpr double kHighlightsLevel = 235.0;

constexpr int kScriptFractionBits = 12;
constexpr int kMaxFractionBits = 15;

struct CurvePoint {
    double x = 0.0;
    double gain = 1.0;
};

struct ToneCurve {
    std::vector<CurvePoint> points; // empty: gain 1 everywhere
    // The most fraction bits the fixed-point gains of integer depths take (fewer where a gain is
    // too large for them). A script's curve has 12; the model's weak gains take 15, whose finer
    // steps its grain of under a step needs.
    int fractionBits = kScriptFractionBits;

    // Gain 1 at every level: the filter then runs exactly as without a curve.
    bool identity() const;
    // The gain at level x (8-bit scale).
    double gainAt(double x) const;
};

// Reads "x:gain x:gain ..." (points separated by white space). Returns an empty string and
// fills curve, or returns why the text is refused, worded to follow the parameter's name and a
// colon ("point 2 ('300:1') has x outside 0 to 255").
std::string parseCurve(const std::string& text, ToneCurve& curve);

// The curve of the three shortcuts.
ToneCurve shortcutCurve(double shadows, double midtones, double highlights);

// A shortcut's value is finite and at least 0.
bool isAcceptedShortcut(double value);

// The curve parameters of a script call as given: null or unset where not given.
struct CurveArguments {
    const char* curve = nullptr;
    std::optional<float> shadows, midtones, highlights;
};

// The curve the arguments ask for (none: gain 1 everywhere). Returns an empty string, or the
// text of the failure without the function's name (script_functions.h words the fixed ones).
std::string curveOf(const CurveArguments& arguments, ToneCurve& curve);

} // namespace grain

#endif // MOTTLE_GRAIN_TONE_CURVE_H
