/*
 * Checks that a copied TMemoryStream keeps its own bytes and that a negative copy count transfers
 * nothing.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/stream.h"

using namespace trovane::platform;

TEST(MemoryStreamCopy, CopyOwnsItsBytes) {
    auto a = std::make_unique<TMemoryStream>();
    a->WriteBuffer("hello", 5);
    TMemoryStream b(*a);
    TMemoryStream c;
    c = *a;
    // With the source destroyed first, b and c can return "hello" only from storage of their own.
    a.reset();
    for (TMemoryStream* s : {&b, &c}) {
        char buf[6] = {};
        s->SetPosition(0);
        ASSERT_EQ(s->Read(buf, 5), 5);
        EXPECT_STREQ(buf, "hello");
        EXPECT_NE(s->Memory(), nullptr);
    }
}

TEST(MemoryStreamCopy, NegativeCopyCountCopiesNothing) {
    TMemoryStream src, dst;
    src.WriteBuffer("x", 1);
    EXPECT_EQ(dst.CopyFrom(src, -1), 0);
    EXPECT_EQ(dst.Size(), 0);
}
