// A small base for objects that carry one flag-like integer (an annotation list records that
// it changed with it).
#pragma once

#include <cstdint>

namespace TQ {

class Data {
public:
    virtual ~Data() = default;
    virtual void set(int value) { value_ = value; }
    virtual int get() const { return value_; }

protected:
    std::int32_t value_ = 0;
};

}  // namespace TQ
