// Frame properties: named lists of integers, floats or byte strings carried by each frame. The
// error codes and append modes are the frame server's.
#include "host.h"
#include "host_internal.h"

#include <cstring>
#include <iterator>
#include <string>

// Counts the list that matches the type tag, so the other two lists don't enter into it. A type
// outside 'i', 'f' and 's' has size 0, which makes every index out of range for it.
int AVSMap::Entry::size() const {
    switch (type) {
    case 'i': return static_cast<int>(ints.size());
    case 'f': return static_cast<int>(floats.size());
    case 's': return static_cast<int>(data.size());
    default: return 0;
    }
}

namespace host {

namespace {

// What the getters store in *error; 0 stands for success. find reports one code at a time, never a
// sum.
enum { kUnset = 1, kWrongType = 2, kBadIndex = 4 };

// The entry a getter reads, or null with *error set.
const AVSMap::Entry* find(const AVSMap* map, const char* key, char type, int index, int* error) {
    int code = 0;
    const AVSMap::Entry* found = nullptr;
    // The checks run from key to type to index, and the first that fails decides the code. With
    // three ints stored, reading index 3 as 'i' gives kBadIndex, while reading index 3 as 'f'
    // gives kWrongType.
    if (!map || !key) {
        code = kUnset;
    } else {
        const auto it = map->entries.find(key);
        if (it == map->entries.end()) {
            code = kUnset;
        } else if (it->second.type != type) {
            code = kWrongType;
        } else if (index < 0 || index >= it->second.size()) {
            code = kBadIndex;
        } else {
            found = &it->second;
        }
    }
    // error is optional. A caller that passes null can't tell a failed read from a stored 0, since
    // the numeric getters fall back to 0.
    if (error) *error = code;
    return found;
}

// The entry a setter writes, emptied for a replace; null when append meets another type.
AVSMap::Entry* prepare(AVSMap* map, const char* key, char type, int append) {
    if (!map || !key) return nullptr;
    // The lookup adds the key when it is missing. An entry of type 'u' then takes the requested
    // type whatever the append mode.
    AVSMap::Entry& entry = map->entries[key];
    if (append == PROPAPPENDMODE_REPLACE || entry.type == 'u') {
        // Starting from a fresh Entry drops values of the old type too, so a replace may turn a
        // list of ints into a string.
        entry = AVSMap::Entry();
        entry.type = type;
    } else if (entry.type != type) {
        // The entry keeps its type and values here, and the setter answers 1.
        return nullptr;
    }
    return &entry;
}

} // namespace

void __stdcall Environment::copyFrameProps(const PVideoFrame& src, PVideoFrame& dst) {
    if (!src || !dst) return;
    // Assignment replaces the whole set, so properties that only dst had are gone afterwards.
    hostFrame(dst.get())->properties = hostFrame(src.get())->properties;
}

const AVSMap* __stdcall Environment::getFramePropsRO(const PVideoFrame& frame) {
    return frame ? &hostFrame(frame.get())->properties : nullptr;
}

// Writing properties of a shared frame would change them for every holder, as writing its samples
// would.
AVSMap* __stdcall Environment::getFramePropsRW(PVideoFrame& frame) {
    if (!frame) return nullptr;
    if (!frame->IsWritable()) ThrowError("getFramePropsRW: the frame is not writable");
    return &hostFrame(frame.get())->properties;
}

int __stdcall Environment::propNumKeys(const AVSMap* map) {
    return map ? static_cast<int>(map->entries.size()) : 0;
}

const char* __stdcall Environment::propGetKey(const AVSMap* map, int index) {
    // Unlike the getters, which report through *error, a bad index or a null map raises an error
    // here.
    if (!map || index < 0 || index >= static_cast<int>(map->entries.size())) {
        ThrowError("propGetKey: index %d out of range", index);
    }
    auto it = map->entries.begin();
    // Steps from the first entry, so the cost may grow with index. The returned pointer is into
    // the stored key and is valid no longer than that entry.
    std::advance(it, index);
    return it->first.c_str();
}

// Gives -1 for a missing key, as opposed to 0 for one that exists without values, such as one made
// by a touch.
int __stdcall Environment::propNumElements(const AVSMap* map, const char* key) {
    if (!map || !key) return -1;
    const auto it = map->entries.find(key);
    return it == map->entries.end() ? -1 : it->second.size();
}

char __stdcall Environment::propGetType(const AVSMap* map, const char* key) {
    if (!map || !key) return 'u';
    const auto it = map->entries.find(key);
    return it == map->entries.end() ? 'u' : it->second.type;
}

int64_t __stdcall Environment::propGetInt(const AVSMap* map, const char* key, int index,
                                          int* error) {
    const AVSMap::Entry* e = find(map, key, 'i', index, error);
    return e ? e->ints[static_cast<std::size_t>(index)] : 0;
}

double __stdcall Environment::propGetFloat(const AVSMap* map, const char* key, int index,
                                           int* error) {
    const AVSMap::Entry* e = find(map, key, 'f', index, error);
    return e ? e->floats[static_cast<std::size_t>(index)] : 0.0;
}

// The pointer is into the stored string, so changing or deleting the entry can invalidate it. The
// bytes may include zeros; propGetDataSize gives the true length.
const char* __stdcall Environment::propGetData(const AVSMap* map, const char* key, int index,
                                               int* error) {
    const AVSMap::Entry* e = find(map, key, 's', index, error);
    return e ? e->data[static_cast<std::size_t>(index)].c_str() : nullptr;
}

int __stdcall Environment::propGetDataSize(const AVSMap* map, const char* key, int index,
                                           int* error) {
    const AVSMap::Entry* e = find(map, key, 's', index, error);
    return e ? static_cast<int>(e->data[static_cast<std::size_t>(index)].size()) : 0;
}

int __stdcall Environment::propDeleteKey(AVSMap* map, const char* key) {
    return map && key && map->entries.erase(key) ? 1 : 0;
}

// Returns 0 on success and 1 when prepare refuses. With 5 stored, appending 7 gives 5, 7 and
// replacing gives 7 alone; a touch ignores the value and just makes sure that the typed entry
// exists.
int __stdcall Environment::propSetInt(AVSMap* map, const char* key, int64_t i, int append) {
    AVSMap::Entry* e = prepare(map, key, 'i', append);
    if (!e) return 1;
    if (append != PROPAPPENDMODE_TOUCH) e->ints.push_back(i);
    return 0;
}

int __stdcall Environment::propSetFloat(AVSMap* map, const char* key, double d, int append) {
    AVSMap::Entry* e = prepare(map, key, 'f', append);
    if (!e) return 1;
    if (append != PROPAPPENDMODE_TOUCH) e->floats.push_back(d);
    return 0;
}

int __stdcall Environment::propSetData(AVSMap* map, const char* key, const char* d, int length,
                                       int append) {
    AVSMap::Entry* e = prepare(map, key, 's', append);
    if (!e) return 1;
    if (append != PROPAPPENDMODE_TOUCH) {
        // A negative length means that d ends at its first zero byte. For the bytes a, b, 0, c a
        // length of 4 stores all four, and -1 stores two. A null d adds an empty string, which
        // still counts as an element.
        e->data.emplace_back(
            d ? std::string(d, length < 0 ? std::strlen(d) : static_cast<std::size_t>(length))
              : std::string());
    }
    return 0;
}

} // namespace host
