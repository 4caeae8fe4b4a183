#pragma once
// The exceptions of the picture readers and writers.

#include <stdexcept>

namespace trovane {

// A picture that a writer could not encode (the PNG writer's "Error on creating PNG").
class EInvalidGraphic : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace trovane
