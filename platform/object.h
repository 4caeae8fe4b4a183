#pragma once

namespace trovane::platform {

// The root of every class that is passed around as an event's Sender.
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;
    virtual ~TObject() = default;
};

}  // namespace trovane::platform
