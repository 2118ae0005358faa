// Maps: the argument lists, results and frame properties of the interface.
#include "internal.h"

#include <cmath>
#include <cstring>
#include <limits>

// Counts the one vector that belongs to the type; the others stay unused. An unset type counts as
// 0.
int VSMapValue::size() const {
    switch (type) {
    case ptInt: return static_cast<int>(ints.size());
    case ptFloat: return static_cast<int>(floats.size());
    case ptData: return static_cast<int>(data.size());
    case ptVideoNode: return static_cast<int>(nodes.size());
    case ptVideoFrame: return static_cast<int>(frames.size());
    case ptFunction: return static_cast<int>(functions.size());
    default: return 0;
    }
}

void VSFunction::release() {
    // Goes on only for the last holder, whose decrement sees a previous count of 1. freeData runs
    // before the delete and is optional; after it, userData must not be used again.
    if (references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (freeData) freeData(userData);
    delete this;
}

namespace host::vs {
namespace {

constexpr const char* kErrorKey = "_Error";

// Accepts a letter or underscore followed by letters, digits or underscores: "_Matrix" passes,
// while "2x", "a-b" and the empty string fail. Comparing character ranges keeps the result
// independent of the locale.
bool validKey(const char* key) {
    if (!key) return false;
    auto alpha = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!alpha(*key)) return false;
    for (const char* c = key + 1; *c; ++c)
        if (!alpha(*c) && !(*c >= '0' && *c <= '9')) return false;
    return true;
}

// Finds element index of key for a read, or reports why not through error (peSuccess when found).
// Without an error output a failed read is a misuse, as in the frame server.
const VSMapValue* readable(const VSMap* map, const char* key, int index, int type, int* error) {
    int status = peSuccess;
    const VSMapValue* value = nullptr;
    // A failed map answers peError for every key, even "_Error" itself; the message is read
    // through mapGetError.
    if (map->failed) {
        status = peError;
    } else {
        // Checked in the order missing, wrong type, index out of range, and the first that applies
        // is reported. A key that exists but holds no elements gives peIndex even for index 0.
        auto found = map->values.find(key);
        if (found == map->values.end())
            status = peUnset;
        else if (found->second.type != type)
            status = peType;
        else if (index < 0 || index >= found->second.size())
            status = peIndex;
        else
            value = &found->second;
    }
    if (error)
        *error = status;
    else if (status != peSuccess)
        reportMisuse(nullptr, std::string("read of '") + key + "' failed with no error output");
    return value;
}

// The value to append to or replace for a write; null where the key or the mode is refused.
VSMapValue* writable(VSMap* map, const char* key, int type, int append) {
    // An invalid key is refused without a message, whereas an unknown append mode is also
    // reported. Both leave the map unchanged.
    if (!validKey(key)) return nullptr;
    if (append != maReplace && append != maAppend) {
        reportMisuse(nullptr, std::string("invalid append mode writing '") + key + "'");
        return nullptr;
    }
    auto found = map->values.find(key);
    if (found != map->values.end()) {
        // Appending needs the same type; on a mismatch the old value stays as it is and the write
        // fails.
        if (append == maAppend) return found->second.type == type ? &found->second : nullptr;
        // Replacing drops the whole old value, whatever its type, and releases any nodes, frames
        // or functions it held. Replacing {1, 2} with 5 leaves {5}.
        map->values.erase(found);
    }
    // Also reached when appending to a key that does not exist yet, so a loop can use maAppend
    // from its first element. The value is still empty here, and the caller adds the content.
    VSMapValue& value = map->values[key];
    value.type = type;
    return &value;
}

VSMap* VS_CC createMap() noexcept {
    return new VSMap;
}

void VS_CC freeMap(VSMap* map) noexcept {
    delete map;
}

// Resets the failed flag along with the content; otherwise reads from the reused map would still
// answer peError.
void VS_CC clearMap(VSMap* map) noexcept {
    map->values.clear();
    map->failed = false;
}

// Merges rather than replaces: keys of src overwrite those of the same name, and keys found only
// in dst stay. Nodes, frames and functions are shared, with one more reference each. The failed
// flag is passed on but not cleared, so a failed dst stays failed.
void VS_CC copyMap(const VSMap* src, VSMap* dst) noexcept {
    for (const auto& [key, value] : src->values)
        dst->values[key] = value;
    if (src->failed) dst->failed = true;
}

void VS_CC mapSetError(VSMap* map, const char* errorMessage) noexcept {
    // Results written so far are discarded, which leaves the message as the only entry.
    map->values.clear();
    VSMapValue& value = map->values[kErrorKey];
    value.type = ptData;
    value.data.push_back({errorMessage ? errorMessage : "Error: no message given", dtUtf8});
    map->failed = true;
}

// Relies on mapSetError having stored the message before setting the flag. The text belongs to the
// map and lasts until the entry is changed or removed.
const char* VS_CC mapGetError(const VSMap* map) noexcept {
    if (!map->failed) return nullptr;
    return map->values.at(kErrorKey).data.at(0).bytes.c_str();
}

// The error entry counts as a key, so a map that has just failed reports 1.
int VS_CC mapNumKeys(const VSMap* map) noexcept {
    return static_cast<int>(map->values.size());
}

// Walks from the first key, so the cost grows with the index. Positions follow the sort order, and
// adding or deleting a key can shift those behind it.
const char* VS_CC mapGetKey(const VSMap* map, int index) noexcept {
    if (index < 0 || index >= static_cast<int>(map->values.size())) return nullptr;
    auto it = map->values.begin();
    std::advance(it, index);
    return it->first.c_str();
}

int VS_CC mapDeleteKey(VSMap* map, const char* key) noexcept {
    return map->values.erase(key) ? 1 : 0;
}

// Tells a missing key, -1, from one that exists but is empty, 0.
int VS_CC mapNumElements(const VSMap* map, const char* key) noexcept {
    auto found = map->values.find(key);
    return found == map->values.end() ? -1 : found->second.size();
}

int VS_CC mapGetType(const VSMap* map, const char* key) noexcept {
    auto found = map->values.find(key);
    return found == map->values.end() ? ptUnset : found->second.type;
}

// Creates a key that has a type but no elements, and refuses one that already exists. The key is
// inserted only inside the accepted cases, so an unknown type leaves no entry behind.
int VS_CC mapSetEmpty(VSMap* map, const char* key, int type) noexcept {
    if (!validKey(key) || map->values.count(key)) return 1;
    switch (type) {
    case ptInt:
    case ptFloat:
    case ptData:
    case ptVideoNode:
    case ptVideoFrame:
    case ptFunction: map->values[key].type = type; return 0;
    default: return 1;
    }
}

// Returns 0 on failure, which is also a legal value; only the error output tells the two apart.
int64_t VS_CC mapGetInt(const VSMap* map, const char* key, int index, int* error) noexcept {
    const VSMapValue* value = readable(map, key, index, ptInt, error);
    return value ? value->ints[static_cast<std::size_t>(index)] : 0;
}

// Clamps instead of wrapping: 3000000000 becomes 2147483647. The 0 from a failed read passes
// through, with its status already in error.
int VS_CC mapGetIntSaturated(const VSMap* map, const char* key, int index, int* error) noexcept {
    int64_t value = mapGetInt(map, key, index, error);
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Reads at index 0 to require at least one element, so an empty array gives null and peIndex. The
// pointer leads into the map: appending to the key may move the array, and replacing or deleting
// the key destroys it.
const int64_t* VS_CC mapGetIntArray(const VSMap* map, const char* key, int* error) noexcept {
    const VSMapValue* value = readable(map, key, 0, ptInt, error);
    return value ? value->ints.data() : nullptr;
}

int VS_CC mapSetInt(VSMap* map, const char* key, int64_t i, int append) noexcept {
    VSMapValue* value = writable(map, key, ptInt, append);
    if (!value) return 1;
    value->ints.push_back(i);
    return 0;
}

int VS_CC mapSetIntArray(VSMap* map, const char* key, const int64_t* i, int size) noexcept {
    // Tested before writable, which would already have erased the old value. A size of 0 is valid
    // and leaves the key present but empty.
    if (size < 0) return 1;
    VSMapValue* value = writable(map, key, ptInt, maReplace);
    if (!value) return 1;
    value->ints.assign(i, i + size);
    return 0;
}

double VS_CC mapGetFloat(const VSMap* map, const char* key, int index, int* error) noexcept {
    const VSMapValue* value = readable(map, key, index, ptFloat, error);
    return value ? value->floats[static_cast<std::size_t>(index)] : 0.0;
}

float VS_CC mapGetFloatSaturated(const VSMap* map, const char* key, int index,
                                 int* error) noexcept {
    double value = mapGetFloat(map, key, index, error);
    // Clamping comes before the conversion, as a double beyond the float range has no defined
    // result there: 1e300 becomes the largest float, and so does infinity. NaN fails both
    // comparisons and stays NaN. The lower bound is -max() because min() of a float is its
    // smallest positive normal value.
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax) return std::numeric_limits<float>::max();
    if (value < -kMax) return -std::numeric_limits<float>::max();
    return static_cast<float>(value);
}

const double* VS_CC mapGetFloatArray(const VSMap* map, const char* key, int* error) noexcept {
    const VSMapValue* value = readable(map, key, 0, ptFloat, error);
    return value ? value->floats.data() : nullptr;
}

int VS_CC mapSetFloat(VSMap* map, const char* key, double d, int append) noexcept {
    VSMapValue* value = writable(map, key, ptFloat, append);
    if (!value) return 1;
    value->floats.push_back(d);
    return 0;
}

int VS_CC mapSetFloatArray(VSMap* map, const char* key, const double* d, int size) noexcept {
    if (size < 0) return 1;
    VSMapValue* value = writable(map, key, ptFloat, maReplace);
    if (!value) return 1;
    value->floats.assign(d, d + size);
    return 0;
}

// The text ends in a zero but may also contain zeros, so binary data needs mapGetDataSize for its
// length. The pointer belongs to the map, as with the array reads.
const char* VS_CC mapGetData(const VSMap* map, const char* key, int index, int* error) noexcept {
    const VSMapValue* value = readable(map, key, index, ptData, error);
    return value ? value->data[static_cast<std::size_t>(index)].bytes.c_str() : nullptr;
}

// Excludes the terminating zero. Failure gives -1, because 0 is the size of an empty string.
int VS_CC mapGetDataSize(const VSMap* map, const char* key, int index, int* error) noexcept {
    const VSMapValue* value = readable(map, key, index, ptData, error);
    return value ? static_cast<int>(value->data[static_cast<std::size_t>(index)].bytes.size()) : -1;
}

int VS_CC mapGetDataTypeHint(const VSMap* map, const char* key, int index, int* error) noexcept {
    const VSMapValue* value = readable(map, key, index, ptData, error);
    return value ? value->data[static_cast<std::size_t>(index)].hint : dtUnknown;
}

int VS_CC mapSetData(VSMap* map, const char* key, const char* data, int size, int type,
                     int append) noexcept {
    VSMapValue* value = writable(map, key, ptData, append);
    if (!value) return 1;
    // A negative size means zero-terminated text to be measured here; otherwise exactly size bytes
    // are taken, zeros included. The bytes are copied, so the caller keeps its buffer.
    std::size_t length = size >= 0 ? static_cast<std::size_t>(size) : std::strlen(data);
    value->data.push_back({std::string(data, length), type});
    return 0;
}

// Copying the Ref adds a reference and leak() hands it over, so the caller owns the result and has
// to release it. The map keeps its own reference.
VSNode* VS_CC mapGetNode(const VSMap* map, const char* key, int index, int* error) noexcept {
    const VSMapValue* value = readable(map, key, index, ptVideoNode, error);
    return value ? Ref<VSNode>(value->nodes[static_cast<std::size_t>(index)]).leak() : nullptr;
}

int VS_CC mapConsumeNode(VSMap* map, const char* key, VSNode* node, int append) noexcept {
    // Adopted before anything can fail: the caller's reference is used up in either case, and a
    // refused write releases it as ref goes out of scope.
    Ref<VSNode> ref = Ref<VSNode>::adopt(node);
    VSMapValue* value = writable(map, key, ptVideoNode, append);
    if (!value) return 1;
    value->nodes.push_back(std::move(ref));
    return 0;
}

// Adds a reference for mapConsumeNode to use up, so the caller's own is untouched whether the
// write succeeds or not.
int VS_CC mapSetNode(VSMap* map, const char* key, VSNode* node, int append) noexcept {
    if (node) node->retain();
    return mapConsumeNode(map, key, node, append);
}

const VSFrame* VS_CC mapGetFrame(const VSMap* map, const char* key, int index,
                                 int* error) noexcept {
    const VSMapValue* value = readable(map, key, index, ptVideoFrame, error);
    return value ? Ref<VSFrame>(value->frames[static_cast<std::size_t>(index)]).leak() : nullptr;
}

// Follows mapConsumeNode, ownership on failure included. The cast is needed because Ref holds a
// plain pointer; the samples are not touched.
int VS_CC mapConsumeFrame(VSMap* map, const char* key, const VSFrame* f, int append) noexcept {
    Ref<VSFrame> ref = Ref<VSFrame>::adopt(const_cast<VSFrame*>(f));
    VSMapValue* value = writable(map, key, ptVideoFrame, append);
    if (!value) return 1;
    value->frames.push_back(std::move(ref));
    return 0;
}

int VS_CC mapSetFrame(VSMap* map, const char* key, const VSFrame* f, int append) noexcept {
    if (f) f->retain();
    return mapConsumeFrame(map, key, f, append);
}

VSFunction* VS_CC mapGetFunction(const VSMap* map, const char* key, int index,
                                 int* error) noexcept {
    const VSMapValue* value = readable(map, key, index, ptFunction, error);
    return value ? Ref<VSFunction>(value->functions[static_cast<std::size_t>(index)]).leak()
                 : nullptr;
}

// A refused write drops the reference here too, and if it was the last one, the function's
// freeData runs within this call.
int VS_CC mapConsumeFunction(VSMap* map, const char* key, VSFunction* func, int append) noexcept {
    Ref<VSFunction> ref = Ref<VSFunction>::adopt(func);
    VSMapValue* value = writable(map, key, ptFunction, append);
    if (!value) return 1;
    value->functions.push_back(std::move(ref));
    return 0;
}

int VS_CC mapSetFunction(VSMap* map, const char* key, VSFunction* func, int append) noexcept {
    if (func) func->retain();
    return mapConsumeFunction(map, key, func, append);
}

// The caller owns the first reference. userData is handed to free, if one is given, when the last
// reference goes. The core is stored as a plain pointer, without a count.
VSFunction* VS_CC createFunction(VSPublicFunction func, void* userData, VSFreeFunctionData free,
                                 VSCore* core) noexcept {
    auto* function = new VSFunction;
    function->function = func;
    function->userData = userData;
    function->freeData = free;
    function->core = core;
    return function;
}

void VS_CC freeFunction(VSFunction* f) noexcept {
    if (f) f->release();
}

VSFunction* VS_CC addFunctionRef(VSFunction* f) noexcept {
    f->retain();
    return f;
}

void VS_CC callFunction(VSFunction* func, const VSMap* in, VSMap* out) noexcept {
    // Nothing may escape a noexcept function, so an exception of any type becomes an error in out.
    // mapSetError clears the map first, so results written before the throw are lost and the
    // caller sees a plain failure.
    try {
        func->function(in, out, func->userData, func->core, apiTable());
    } catch (...) {
        reportMisuse(func->core, "an exception escaped a script function");
        mapSetError(out, "an exception escaped a script function");
    }
}

} // namespace

// Writes only the entries for maps and functions, and leaves the rest of the table as it finds it.
void fillMapApi(VSAPI& api) {
    api.createFunction = createFunction;
    api.freeFunction = freeFunction;
    api.addFunctionRef = addFunctionRef;
    api.callFunction = callFunction;
    api.createMap = createMap;
    api.freeMap = freeMap;
    api.clearMap = clearMap;
    api.copyMap = copyMap;
    api.mapSetError = mapSetError;
    api.mapGetError = mapGetError;
    api.mapNumKeys = mapNumKeys;
    api.mapGetKey = mapGetKey;
    api.mapDeleteKey = mapDeleteKey;
    api.mapNumElements = mapNumElements;
    api.mapGetType = mapGetType;
    api.mapSetEmpty = mapSetEmpty;
    api.mapGetInt = mapGetInt;
    api.mapGetIntSaturated = mapGetIntSaturated;
    api.mapGetIntArray = mapGetIntArray;
    api.mapSetInt = mapSetInt;
    api.mapSetIntArray = mapSetIntArray;
    api.mapGetFloat = mapGetFloat;
    api.mapGetFloatSaturated = mapGetFloatSaturated;
    api.mapGetFloatArray = mapGetFloatArray;
    api.mapSetFloat = mapSetFloat;
    api.mapSetFloatArray = mapSetFloatArray;
    api.mapGetData = mapGetData;
    api.mapGetDataSize = mapGetDataSize;
    api.mapGetDataTypeHint = mapGetDataTypeHint;
    api.mapSetData = mapSetData;
    api.mapGetNode = mapGetNode;
    api.mapSetNode = mapSetNode;
    api.mapConsumeNode = mapConsumeNode;
    api.mapGetFrame = mapGetFrame;
    api.mapSetFrame = mapSetFrame;
    api.mapConsumeFrame = mapConsumeFrame;
    api.mapGetFunction = mapGetFunction;
    api.mapSetFunction = mapSetFunction;
    api.mapConsumeFunction = mapConsumeFunction;
}

} // namespace host::vs
