// The musical key of a pattern.
#pragma once

#include <cstdint>
#include <string>

namespace TQ::Music {

class Key {
public:
    Key() = default;
    Key(std::int32_t tonic_, std::int32_t mode_) : tonic(tonic_), mode(mode_) {}
    virtual ~Key() = default;
    Key(const Key&) = default;
    Key& operator=(const Key&) = default;

    /// 0 "(off)", 1 "C", 2 "C#/Db", ... 12 "B".
    std::int32_t tonic = 0;
    /// 0 "(not set)", 1 "Major", 2 "Minor".
    std::int32_t mode = 0;

    bool operator==(const Key& o) const { return tonic == o.tonic && mode == o.mode; }
    bool isDefault() const { return tonic == 0 && mode == 0; }

    /// "(not set)" for the default key, else the tonic name, a space and the mode name, such as
    /// "C Major". Numbers outside the tables read as "?".
    std::string toString() const;

    static const char* tonicName(int tonic);
    static const char* modeName(int mode);
};

}  // namespace TQ::Music
