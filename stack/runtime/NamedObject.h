// The base of the reference clock and its timers.
#pragma once

#include <string>

namespace tkv {

class NamedObject {
public:
    explicit NamedObject(std::string name, int value = 0) : name_(std::move(name)), value_(value) {}
    virtual ~NamedObject() = default;
    NamedObject(const NamedObject&) = delete;
    NamedObject& operator=(const NamedObject&) = delete;

    const std::string& name() const { return name_; }
    int value() const { return value_; }

private:
    std::string name_;
    int value_;
};

}  // namespace tkv
