#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct ProfileEntry;

// One value of a subscription profile as the builder edits it: maps keep their insertion order and
// their keys as text, numbers keep the text they were read with (so a 20-digit integer or "1.50"
// comes out exactly as it went in). Text is UTF-8.
//
// Copies of a list or map share it: copying a value costs the same at any size, so an alias of a
// large anchored section is no second copy of it. The first change through a copy (any non-const
// access to its items or entries) gives that copy a list or map of its own, one level at a time;
// the other copies never see the change.
class ProfileValue {
public:
    enum class Kind : std::uint8_t { Null, Bool, Int, Float, String, List, Map };
    using List = std::vector<ProfileValue>;
    using Map = std::vector<ProfileEntry>;

    ProfileValue() = default;
    ProfileValue(const ProfileValue& other) = default;
    ProfileValue& operator=(const ProfileValue& other);
    // The value moved from is null afterwards. Inline: a tree is built and edited by moving values
    // into and out of lists and maps, and a list's growth moves every item.
    ProfileValue(ProfileValue&& other) noexcept
        : _v(std::move(other._v)) {
        other._v.emplace<0>();
    }
    // Takes the new content before releasing the old, which may hold the source.
    ProfileValue& operator=(ProfileValue&& other) noexcept {
        auto taken = std::move(other._v);
        other._v.emplace<0>();
        _v = std::move(taken);
        return *this;
    }
    ~ProfileValue() = default;

    static ProfileValue null();
    static ProfileValue boolean(bool value);
    // `text` must already be a JSON number: canonical decimal integer text, or a float literal.
    static ProfileValue integer(std::string text);
    static ProfileValue floating(std::string text);
    static ProfileValue string(std::string text);
    // No default arguments here: they would need ProfileEntry complete inside this class.
    static ProfileValue list();
    static ProfileValue list(List items);
    static ProfileValue map();
    static ProfileValue map(Map entries);

    Kind kind() const { return Kind(_v.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isString() const { return kind() == Kind::String; }
    bool isList() const { return kind() == Kind::List; }
    bool isMap() const { return kind() == Kind::Map; }

    bool asBool() const { return std::get<bool>(_v); }
    // Text of a string value, or the literal text of a number.
    const std::string& scalarText() const;
    std::string& stringText() { return std::get<std::string>(_v); }
    // Non-const access first gives this value a list or map of its own when copies share it.
    List& items();
    const List& items() const { return *std::get<ListPtr>(_v); }
    Map& entries();
    const Map& entries() const { return *std::get<MapPtr>(_v); }

    // Map access; a value that is not a map has no keys.
    ProfileValue* find(std::string_view key);
    const ProfileValue* find(std::string_view key) const;
    // Overwrites the value in its place, or appends the key when it is new. The value must be a map.
    ProfileValue& set(std::string_view key, ProfileValue value);
    // Removes the key; nothing happens when it is absent.
    void remove(std::string_view key);

    // The plain text form: a string as it is, numbers as written, "true"/"false", "null"; lists and
    // maps as their compact JSON.
    std::string toText() const;

    // Number of values in this tree (this one included), shared lists and maps counted at every use.
    std::size_t countValues() const;

private:
    using ListPtr = std::shared_ptr<List>; // never null
    using MapPtr = std::shared_ptr<Map>;   // never null
    struct IntText {
        std::string text;
    };
    struct FloatText {
        std::string text;
    };
    // The alternatives are in Kind order.
    std::variant<std::monostate, bool, IntText, FloatText, std::string, ListPtr, MapPtr> _v;
};

struct ProfileEntry {
    std::string key;
    ProfileValue value;
};
