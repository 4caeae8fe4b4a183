/*
 * Holds plain integer value types for a point and a rectangle, compared member by member.
 */
#pragma once

namespace trovane {

struct TPoint {
    int x, y;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
    int Left, Top, Right, Bottom;
    friend bool operator==(const TRect&, const TRect&) = default;
};

}  // namespace trovane
