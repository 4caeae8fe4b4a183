/*
 * Checks the conversion between CMYK and RGB bytes, where 255 stands for no ink, first with fixed
 * values and then as a round trip over a grid of colours.
 */
#include "picture/cmyk.h"

#include <gtest/gtest.h>

namespace trovane {
namespace {

TEST(Cmyk, ToRgb) {
    const struct {
        TCMYK in;
        TRGB out;
    } cases[] = {
        {{255, 255, 255, 255}, {255, 255, 255}},
        {{0, 0, 0, 255}, {0, 0, 0}},
        {{128, 255, 255, 128}, {128, 128, 64}},  // blue, green, red
    };
    for (const auto& c : cases) {
        TRGB rgb{1, 2, 3};
        // Each colour is scaled by k: red is 128 * 128 / 255 = 64, green 255 * 128 / 255 = 128.
        CMYKToRGB(&c.in.c, rgb);
        EXPECT_EQ(rgb, c.out);
    }
}

TEST(Cmyk, FromRgbAndBack) {
    // k is the largest channel, 100, and the others are stretched to it: 50 * 255 / 100 = 127.
    EXPECT_EQ(RGBToCMYK(TRGB{0, 50, 100}), (TCMYK{255, 127, 0, 100}));
    // Black keeps k = 1 and comes back black.
    const TCMYK black = RGBToCMYK(TRGB{0, 0, 0});
    EXPECT_EQ(black, (TCMYK{0, 0, 0, 1}));
    TRGB back{9, 9, 9};
    CMYKToRGB(&black.c, back);
    EXPECT_EQ(back, (TRGB{0, 0, 0}));
    // There and back loses at most what the two truncations take.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 51) {
                const TRGB in{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                              static_cast<std::uint8_t>(r)};
                const TCMYK k = RGBToCMYK(in);
                TRGB out;
                CMYKToRGB(&k.c, out);
                // Truncation can only lower a channel: 50 with k = 100 becomes 127, and 127 * 100
                // / 255 gives 49.
                EXPECT_LE(in.r - out.r, 1);
                EXPECT_LE(in.g - out.g, 1);
                EXPECT_LE(in.b - out.b, 1);
                EXPECT_GE(in.r - out.r, 0);
            }
}

}  // namespace
}  // namespace trovane
