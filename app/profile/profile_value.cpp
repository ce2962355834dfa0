/*
 * Implements ProfileValue's factories, its copy-on-write access and its map helpers. Lists and
 * maps live behind shared pointers. The non-const items() and entries() go through unshared, so a
 * change to a list or map that other values share first copies it one level deep. find, set and
 * remove probe with the const find first, so a missing key leaves shared storage shared. toText
 * writes scalars as their own text and hands lists and maps to ProfileJson.
 */
#include "profile/profile_value.h"

#include "profile/profile_json.h"

#include <utility>

namespace {

// The list or map behind `shared`, first copied (one level deep) when other values share it.
template <class T> T& unshared(std::shared_ptr<T>& shared) {
    // A use count above 1 means another value holds this list or map. The copy duplicates only the
    // vector; its items still share their own lists and maps, so an edit deep in a tree copies one
    // level on each access on the way down.
    if (shared.use_count() > 1)
        shared = std::make_shared<T>(*shared);
    return *shared;
}

} // namespace

// Takes the new content before releasing the old, which may hold the source.
ProfileValue& ProfileValue::operator=(const ProfileValue& other) {
    auto copy = other._v;
    _v = std::move(copy);
    return *this;
}

ProfileValue ProfileValue::null() {
    return ProfileValue();
}

ProfileValue ProfileValue::boolean(bool value) {
    ProfileValue v;
    v._v = value;
    return v;
}

ProfileValue ProfileValue::integer(std::string text) {
    ProfileValue v;
    v._v = IntText{std::move(text)};
    return v;
}

ProfileValue ProfileValue::floating(std::string text) {
    ProfileValue v;
    v._v = FloatText{std::move(text)};
    return v;
}

ProfileValue ProfileValue::string(std::string text) {
    ProfileValue v;
    v._v = std::move(text);
    return v;
}

ProfileValue ProfileValue::list() {
    return list(List());
}

ProfileValue ProfileValue::map() {
    return map(Map());
}

ProfileValue ProfileValue::list(List items) {
    ProfileValue v;
    v._v = std::make_shared<List>(std::move(items));
    return v;
}

ProfileValue ProfileValue::map(Map entries) {
    ProfileValue v;
    v._v = std::make_shared<Map>(std::move(entries));
    return v;
}

ProfileValue::List& ProfileValue::items() {
    return unshared(std::get<ListPtr>(_v));
}

ProfileValue::Map& ProfileValue::entries() {
    return unshared(std::get<MapPtr>(_v));
}

const std::string& ProfileValue::scalarText() const {
    switch (kind()) {
    case Kind::Int:
        return std::get<IntText>(_v).text;
    case Kind::Float:
        return std::get<FloatText>(_v).text;
    default:
        return std::get<std::string>(_v);
    }
}

ProfileValue* ProfileValue::find(std::string_view key) {
    // Only a hit is worth a map of its own.
    if (!std::as_const(*this).find(key))
        return nullptr;
    for (auto& entry : entries())
        if (entry.key == key)
            return &entry.value;
    return nullptr;
}

const ProfileValue* ProfileValue::find(std::string_view key) const {
    if (!isMap())
        return nullptr;
    for (const auto& entry : entries())
        if (entry.key == key)
            return &entry.value;
    return nullptr;
}

ProfileValue& ProfileValue::set(std::string_view key, ProfileValue value) {
    if (ProfileValue* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    auto& map = entries();
    // push_back may reallocate the vector, which leaves earlier references into it stale; the
    // returned reference is to the new entry.
    map.push_back(ProfileEntry{std::string(key), std::move(value)});
    return map.back().value;
}

void ProfileValue::remove(std::string_view key) {
    if (!std::as_const(*this).find(key))
        return;
    auto& map = entries();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->key == key) {
            // Only the first entry with the key is erased.
            map.erase(it);
            return;
        }
    }
}

std::string ProfileValue::toText() const {
    switch (kind()) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return asBool() ? "true" : "false";
    case Kind::Int:
    case Kind::Float:
    case Kind::String:
        return scalarText();
    case Kind::List:
    case Kind::Map:
        break;
    }
    return ProfileJson::write(*this);
}

std::size_t ProfileValue::countValues() const {
    // Example: a list of two strings counts 1 + 1 + 1 = 3. A map whose two entries alias the same
    // 10-value list counts 1 + 10 + 10 = 21.
    std::size_t n = 1;
    if (isList()) {
        for (const auto& item : items())
            n += item.countValues();
    } else if (isMap()) {
        for (const auto& entry : entries())
            n += entry.value.countValues();
    }
    return n;
}
