// The two script functions as every binding offers them: names, parameter strings, where each
// argument sits, the defaults, the check on the arguments and the texts of their failures. A
// binding reads its host's argument array by these indices and words every failure as
// "<name>: <text>".
#ifndef MOTTLE_GRAIN_SCRIPT_FUNCTIONS_H
#define MOTTLE_GRAIN_SCRIPT_FUNCTIONS_H

#include "grain/tone_curve.h"
#include "mottle/version.h"

#include <cmath>
#include <string>

namespace grain {

// What differs between the two script functions: the name, and where the four floats sit. The
// indices follow the parameter strings, which the entry points register.
struct Signature {
    const char* name;
    const char* params;
    int var;
    int uvar;
    int hcorr;
    int vcorr;
};

constexpr Signature kMottle{
    "Mottle",
    "c[var]f[hcorr]f[vcorr]f[uvar]f[seed]i[constant]b[sse2]b[curve]s[shadows]f[midtones]f"
    "[highlights]f",
    1,
    4,
    2,
    3};
constexpr Signature kMottleX{
    "MottleX",
    "c[var]f[uvar]f[hcorr]f[vcorr]f[seed]i[constant]b[sse2]b[curve]s[shadows]f[midtones]f"
    "[highlights]f",
    1,
    2,
    3,
    4};
constexpr Signature kSignatures[] = {kMottle, kMottleX};

constexpr int kClipIndex = 0;
constexpr int kSeedIndex = 5;
constexpr int kConstantIndex = 6;
constexpr int kSimdIndex = 7; // the script parameter sse2
// The tonal curve, after every older parameter so that positional calls keep their meaning.
constexpr int kCurveIndex = 8;
constexpr int kShadowsIndex = 9;
constexpr int kMidtonesIndex = 10;
constexpr int kHighlightsIndex = 11;

constexpr float kDefaultVar = 1.0f;
constexpr float kDefaultUvar = 0.0f;
constexpr float kDefaultCorr = 0.0f;
constexpr int kDefaultSeed = -1;
constexpr bool kDefaultConstant = false;
constexpr bool kDefaultSimd = true;
constexpr float kDefaultShortcut = 1.0f;

// What the entry points return to the host, which shows it as the plugin's name.
constexpr const char* kDescription =
    "`MottleX' Add some correlated color gaussian noise (Mottle " MOTTLE_VERSION_STRING ")";

constexpr const char* kInfiniteVar = "var must be a finite number";
constexpr const char* kInfiniteUvar = "uvar must be a finite number";
constexpr const char* kBadCorrelation = "hcorr and vcorr must be between 0.0 and 1.0 (inclusive)";
constexpr const char* kCurveWithShortcut =
    "curve cannot be combined with shadows, midtones or highlights";
constexpr const char* kBadShadows = "shadows must be a finite number, 0 or more";
constexpr const char* kBadMidtones = "midtones must be a finite number, 0 or more";
constexpr const char* kBadHighlights = "highlights must be a finite number, 0 or more";
constexpr const char* kNoMemory = "not enough memory for the noise planes";
constexpr const char* kTooLarge = "the clip is too large for its noise planes";
constexpr const char* kNoFrameMemory = "not enough memory for a frame";
constexpr const char* kUnknownFailure = "an unknown failure";

// An infinite variance (1.0/0.0, or a double beyond float's range) would make noise of infinities
// that the kernels store as nothing. NaN and negative variances have always meant no grain in
// that plane, and scripts may rely on it, so they pass.
inline bool isAcceptedVariance(float v) {
    return !std::isinf(v);
}

inline bool isUnitInterval(float v) {
    // Asked as "inside" so that a NaN, which compares false both ways, is refused.
    return v >= 0.0f && v <= 1.0f;
}

// The arguments of one call, read and checked the same way by every binding.
struct Arguments {
    float var = kDefaultVar;
    float uvar = kDefaultUvar;
    float hcorr = kDefaultCorr;
    float vcorr = kDefaultCorr;
    int seed = kDefaultSeed;
    bool constant = kDefaultConstant;
    bool simdAllowed = kDefaultSimd;
    ToneCurve curve;
};

// Reads a call's arguments through the binding's own access to its host's values (Call has
// number(i, def), integer(i, def), flag(i, def), text(i) and maybeNumber(i)), and checks them
// before the clip is looked at, so nothing is converted for a call that fails. Returns the text of
// the first failure, without the function's name, or an empty string.
template <typename Call>
std::string readArguments(const Signature& sig, const Call& call, Arguments& out) {
    out.var = call.number(sig.var, kDefaultVar);
    out.uvar = call.number(sig.uvar, kDefaultUvar);
    out.hcorr = call.number(sig.hcorr, kDefaultCorr);
    out.vcorr = call.number(sig.vcorr, kDefaultCorr);
    out.seed = call.integer(kSeedIndex, kDefaultSeed);
    out.constant = call.flag(kConstantIndex, kDefaultConstant);
    out.simdAllowed = call.flag(kSimdIndex, kDefaultSimd);
    if (!isAcceptedVariance(out.var)) return kInfiniteVar;
    if (!isAcceptedVariance(out.uvar)) return kInfiniteUvar;
    if (!(isUnitInterval(out.hcorr) && isUnitInterval(out.vcorr))) return kBadCorrelation;
    return curveOf({call.text(kCurveIndex), call.maybeNumber(kShadowsIndex),
                    call.maybeNumber(kMidtonesIndex), call.maybeNumber(kHighlightsIndex)},
                   out.curve);
}

} // namespace grain

#endif // MOTTLE_GRAIN_SCRIPT_FUNCTIONS_H
