// Argument matching against parameter strings, directly and through Invoke.
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The leading letter shows the type that arrived, not just the value: an int passed to a float
// parameter reads "i3" if it was kept as an int and would read "f3" if it had been converted.
std::string describe(const AVSValue& v) {
    std::ostringstream out;
    switch (v.GetType()) {
    case VALUE_TYPE_UNDEFINED: return "-";
    case VALUE_TYPE_CLIP: return "clip";
    case VALUE_TYPE_INT: out << 'i' << v.AsInt(); break;
    // Both floating types share one letter, so the expected strings do not depend on which of them
    // the value is stored as.
    case VALUE_TYPE_FLOAT:
    case VALUE_TYPE_DOUBLE: out << 'f' << v.AsFloat(); break;
    case VALUE_TYPE_BOOL: out << 'b' << (v.AsBool() ? "true" : "false"); break;
    case VALUE_TYPE_STRING: out << 's' << v.AsString(); break;
    default: out << '?'; break;
    }
    return out.str();
}

// No single description is empty, so empty text means the first value, which gets no space before
// it. An empty list gives an empty string.
std::string describe(const std::vector<AVSValue>& values) {
    std::string text;
    for (const AVSValue& v : values)
        text += (text.empty() ? "" : " ") + describe(v);
    return text;
}

class ArgumentMatching : public ::testing::Test {
  protected:
    // Must stay declared before clip: members are built in order, so the clip's initializer can
    // use env, and destroyed in reverse, so the clip goes first.
    host::Environment env;
    PClip clip = testing_support::makeFlatClip(
        env, testing_support::makeInfo(VideoInfo::CS_Y8, 16, 16), 0.0);

    // "ok: <slots>" or "error: <message>".
    std::string match(const char* params, const std::vector<AVSValue>& args,
                      const std::vector<std::string>& names) {
        // Turns both outcomes into text, so one table can hold successes and errors alike.
        try {
            return "ok: " + describe(host::matchArguments(&env, "Fn", params, args, names));
        } catch (const AvisynthError& e) {
            return std::string("error: ") + e.msg;
        }
    }
};

// Arguments are given as indexes because the clip among them exists only inside the fixture. An
// empty names list means that all arguments are positional.
struct MatchCase {
    const char* what;
    const char* params;
    std::vector<int> argKinds; // indexes into the value pool below
    std::vector<std::string> names;
    const char* expected;
};

TEST_F(ArgumentMatching, FollowsTheParameterGrammar) {
    const AVSValue pool[] = {AVSValue(clip),   AVSValue(3), AVSValue(2.5), AVSValue(true),
                             AVSValue("text"), AVSValue(),  AVSValue(0.5)};
    // Must follow the order of the pool: C is 0, the clip, and F2 is 6, the value 0.5.
    enum { C, I, F, B, S, U, F2 };
    // In "positional after named", 0.5 goes to hcorr by name, then the unnamed 2.5 takes the free
    // slot before it, giving "clip f2.5 f0.5". In "given twice", 2.5 has already filled var by
    // position when 0.5 names it.
    const std::vector<MatchCase> cases = {
        {"optional omitted", "c[var]f[hcorr]f", {C}, {}, "ok: clip - -"},
        {"positional in order", "c[var]f[hcorr]f", {C, F, F2}, {}, "ok: clip f2.5 f0.5"},
        {"int accepted for float, kept as int", "c[var]f", {C, I}, {}, "ok: clip i3"},
        {"named", "c[var]f[hcorr]f", {C, F2}, {"", "hcorr"}, "ok: clip - f0.5"},
        {"names ignore case", "c[var]f[hcorr]f", {C, F2}, {"", "HCorr"}, "ok: clip - f0.5"},
        {"positional after named fills the next slot",
         "c[var]f[hcorr]f",
         {C, F2, F},
         {"", "hcorr", ""},
         "ok: clip f2.5 f0.5"},
        {"undefined counts as omitted", "c[var]f", {C, U}, {}, "ok: clip -"},
        {"every type", "c[n]i[x]f[b]b[s]s", {C, I, F, B, S}, {}, "ok: clip i3 f2.5 btrue stext"},
        {"any type", "c[x].", {C, S}, {}, "ok: clip stext"},
        {"missing clip", "c[var]f", {}, {}, "error: Fn: argument 1 (a clip) is missing"},
        {"clip of wrong type", "c[var]f", {I}, {}, "error: Fn: argument 1 must be a clip"},
        {"float for int", "c[seed]i", {C, F}, {}, "error: Fn: argument 2 (seed) must be an int"},
        {"int for bool", "c[sse2]b", {C, I}, {}, "error: Fn: argument 2 (sse2) must be a bool"},
        {"string for float", "c[var]f", {C, S}, {}, "error: Fn: argument 2 (var) must be a float"},
        {"bool for float, named",
         "c[var]f[uvar]f",
         {C, B},
         {"", "uvar"},
         "error: Fn: argument 3 (uvar) must be a float"},
        {"too many", "c[var]f", {C, F, F}, {}, "error: Fn: too many arguments (at most 2)"},
        {"unknown name", "c[var]f", {C, F}, {"", "nope"}, "error: Fn: no parameter named \"nope\""},
        {"a required parameter has no name",
         "c[var]f",
         {C, C},
         {"", "c"},
         "error: Fn: no parameter named \"c\""},
        {"given twice",
         "c[var]f",
         {C, F, F2},
         {"", "", "var"},
         "error: Fn: argument 2 (var) given twice"},
        {"unclosed name", "c[var", {C}, {}, "error: Fn: bad parameter string \"c[var\""},
        {"unknown type letter", "cx", {C}, {}, "error: Fn: bad parameter string \"cx\""},
    };
    for (const MatchCase& c : cases) {
        std::vector<AVSValue> args;
        for (const int k : c.argKinds)
            args.push_back(pool[k]);
        EXPECT_EQ(match(c.params, args, c.names), c.expected) << c.what;
    }
}

// Records what the host hands a registered function.
AVSValue __cdecl recordArguments(AVSValue args, void* user_data, IScriptEnvironment*) {
    *static_cast<std::string*>(user_data) =
        describe(std::vector<AVSValue>(&args[0], &args[0] + args.ArraySize()));
    // Returns the number of slots, so that the caller can check it through Invoke's result.
    return AVSValue(args.ArraySize());
}

TEST_F(ArgumentMatching, InvokeHandsTheFunctionOneSlotPerParameter) {
    std::string seen;
    env.AddFunction("Probe", "c[a]i[b]f[c]b", recordArguments, &seen);
    // A null name marks a positional argument here, as an empty string does elsewhere. The name
    // "c" picks the last parameter, [c]b, not the leading clip, whose "c" is a type letter.
    const char* const names[] = {nullptr, "c"};
    const AVSValue args[] = {clip, true};
    // The lower-case "probe" finds the function registered as "Probe", so the lookup ignores case.
    const AVSValue result = env.Invoke("probe", AVSValue(args, 2), names);
    EXPECT_EQ(seen, "clip - - btrue");
    EXPECT_EQ(result.AsInt(), 4);

    // A single non-array value is one positional argument.
    env.Invoke("Probe", clip);
    EXPECT_EQ(seen, "clip - - -");
}

TEST_F(ArgumentMatching, InvokeErrorsNameTheFunction) {
    std::string seen;
    env.AddFunction("Probe", "c[a]i", recordArguments, &seen);
    // Gives the text of the error, or "no error" if the call goes through, so a missing exception
    // shows up as a plain mismatch.
    const auto message = [&](const std::vector<AVSValue>& args,
                             const std::vector<std::string>& names) {
        try {
            env.invoke("Probe", args, names);
        } catch (const AvisynthError& e) {
            return std::string(e.msg);
        }
        return std::string("no error");
    };
    EXPECT_EQ(message({3}, {}), "Probe: argument 1 must be a clip");
    EXPECT_EQ(message({clip, 1, 2}, {}), "Probe: too many arguments (at most 2)");
    EXPECT_EQ(message({clip, 1}, {"", "b"}), "Probe: no parameter named \"b\"");
    // Any call that reached recordArguments would have left at least "clip" here, so all three
    // were refused before the function ran.
    EXPECT_EQ(seen, "");

    try {
        env.invoke("NoSuchFunction", {clip});
        // Reached only if invoke does not throw; without it a missing error would pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const AvisynthError& e) {
        EXPECT_STREQ(e.msg, "Invoke: there is no function named \"NoSuchFunction\"");
    }
}

TEST_F(ArgumentMatching, AddFunctionRefusesABadParameterString) {
    std::string seen;
    EXPECT_THROW(env.AddFunction("Bad", "c[x", recordArguments, &seen), AvisynthError);
    // The refused function must not stay registered after the exception.
    EXPECT_FALSE(env.FunctionExists("Bad"));
}

} // namespace
