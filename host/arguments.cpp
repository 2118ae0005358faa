// Argument matching: the parameter string grammar is a sequence of type letters (c clip, i int,
// f float, b bool, s string, . anything), each optionally preceded by [name], which makes the
// parameter optional and lets callers pass it by that name.
#include "host.h"
#include "host_internal.h"

#include <cctype>
#include <string>
#include <vector>

namespace host {

namespace {

// Turns a function's parameter string into a list of typed slots and sorts a call's values into
// them. matchArguments has parseParameters split the string, then gives each value a slot by
// position or name, checks its type with fits and finally looks for required slots left empty.
// Failures there go through fail, which leaves by exception, so a returned vector has one entry
// per parameter in declared order.
bool knownType(char c) {
    return c == 'c' || c == 'i' || c == 'f' || c == 'b' || c == 's' || c == '.';
}

// Compares without regard to case. The casts matter because tolower is undefined for negative char
// values.
bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool fits(char type, const AVSValue& value) {
    switch (type) {
    case 'c': return value.IsClip();
    case 'i': return value.IsInt();
    case 'f': return value.IsFloat(); // an int is accepted for a float
    case 'b': return value.IsBool();
    case 's': return value.IsString();
    default: return true;
    }
}

const char* typeName(char type) {
    switch (type) {
    case 'c': return "a clip";
    case 'i': return "an int";
    case 'f': return "a float";
    case 'b': return "a bool";
    case 's': return "a string";
    default: return "a value";
    }
}

// Counts from 1 for the reader, so slot 0 is "argument 1".
std::string describe(const Parameter& p, std::size_t index) {
    std::string text = "argument " + std::to_string(index + 1);
    if (p.optional()) text += " (" + p.name + ")";
    return text;
}

// ThrowError takes a format; the text built here may hold caller-supplied names.
[[noreturn]] void fail(IScriptEnvironment* env, const std::string& message) {
    env->ThrowError("%s", message.c_str());
    throw AvisynthError("argument matching failed"); // ThrowError never returns
}

} // namespace

// For "c[strength]f" this gives an unnamed clip and an optional float called strength. An empty
// string is valid and gives no parameters; null, an empty or unclosed name, an unknown letter or a
// name with no type after it gives false, and out may then hold the entries read so far.
bool parseParameters(const char* params, std::vector<Parameter>& out) {
    out.clear();
    if (!params) return false;
    const std::string text(params);
    std::size_t i = 0;
    while (i < text.size()) {
        Parameter p;
        if (text[i] == '[') {
            const std::size_t close = text.find(']', i);
            if (close == std::string::npos || close == i + 1) return false;
            p.name = text.substr(i + 1, close - i - 1);
            i = close + 1;
            if (i >= text.size()) return false;
        }
        if (!knownType(text[i])) return false;
        p.type = text[i++];
        out.push_back(p);
    }
    return true;
}

std::vector<AVSValue> matchArguments(IScriptEnvironment* env, const char* function,
                                     const char* params, const std::vector<AVSValue>& args,
                                     const std::vector<std::string>& names) {
    const std::string fn = function ? function : "";
    std::vector<Parameter> parameters;
    if (!parseParameters(params, parameters)) {
        fail(env, fn + ": bad parameter string \"" + (params ? params : "") + "\"");
    }
    // Slots that receive nothing keep a default AVSValue, which is undefined; the callee sees an
    // omitted optional argument that way.
    std::vector<AVSValue> result(parameters.size());
    std::vector<bool> given(parameters.size(), false);

    // Moves on for unnamed values only. With "c[a]i[b]i", the call (clip, b=2, 5) puts 5 into a.
    std::size_t nextPositional = 0;
    for (std::size_t a = 0; a < args.size(); ++a) {
        // names may be shorter than args; the values beyond its end count as positional.
        const std::string name = a < names.size() ? names[a] : std::string();
        std::size_t slot = 0;
        if (name.empty()) {
            if (nextPositional >= parameters.size()) {
                fail(env, fn + ": too many arguments (at most " +
                              std::to_string(parameters.size()) + ")");
            }
            slot = nextPositional++;
        } else {
            // The list size stands for "not found". Unnamed parameters are skipped, so they can be
            // filled by position only.
            slot = parameters.size();
            for (std::size_t p = 0; p < parameters.size(); ++p) {
                if (parameters[p].optional() && sameName(parameters[p].name, name)) slot = p;
            }
            if (slot == parameters.size()) {
                fail(env, fn + ": no parameter named \"" + name + "\"");
            }
        }
        // Catches a slot filled both by position and by name. It runs before the undefined check,
        // so even an undefined second value for a filled slot is an error.
        if (given[slot]) {
            fail(env, fn + ": " + describe(parameters[slot], slot) + " given twice");
        }
        // An undefined value counts as not given, so callers can forward optional arguments.
        if (!args[a].Defined()) continue;
        if (!fits(parameters[slot].type, args[a])) {
            fail(env, fn + ": " + describe(parameters[slot], slot) + " must be " +
                          typeName(parameters[slot].type));
        }
        given[slot] = true;
        result[slot] = args[a];
    }
    // Runs after all values are placed, because a required slot that was passed an undefined value
    // also ends up here as missing.
    for (std::size_t p = 0; p < parameters.size(); ++p) {
        if (!given[p] && !parameters[p].optional()) {
            fail(env, fn + ": " + describe(parameters[p], p) + " (" + typeName(parameters[p].type) +
                          ") is missing");
        }
    }
    return result;
}

} // namespace host
