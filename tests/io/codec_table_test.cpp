#include "io/codec_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace trovane {
namespace {

// Every built-in id has one row, and the orders the rows give are orders: detection calls the
// content test of every row with a step, and two rows at one step or one place of the fallback
// would leave their order to the table's layout.
TEST(CodecTable, OneRowPerIdAndNoSharedStep) {
    std::set<TPxFormatId> ids;
    for (const TPxCodecRow* row : CodecRows()) {
        SCOPED_TRACE(row->FormatId);
        EXPECT_TRUE(ids.insert(row->FormatId).second);
        EXPECT_EQ(FindCodec(row->FormatId), row);
        EXPECT_NE(row->Extensions, nullptr);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kMaxBuiltInFormatId));
    EXPECT_EQ(FindCodec(fidNone), nullptr);
    EXPECT_EQ(FindCodec(kMaxBuiltInFormatId + 1), nullptr);

    std::set<int> steps;
    for (const TPxCodecRow* row : CodecsByDetectStep()) {
        SCOPED_TRACE(row->FormatId);
        EXPECT_NE(row->ContentTest, nullptr);
        EXPECT_TRUE(steps.insert(row->DetectStep).second);
    }
    std::set<int> places;
    for (const TPxCodecRow* row : CodecsByFallbackOrder()) {
        SCOPED_TRACE(row->FormatId);
        EXPECT_TRUE(places.insert(row->FallbackOrder).second);
        EXPECT_NE(row->FallbackName, nullptr);
        EXPECT_TRUE(ReadsStream(*row));
    }
}

TEST(CodecTable, ExtensionLists) {
    const struct {
        const char* list;
        const char* ext;
        bool in;
    } kCases[] = {
        {"TIF;TIFF;FAX", "tif", true}, {"TIF;TIFF;FAX", "FAX", true},
        {"TIF;TIFF;FAX", "ti", false}, {"TIF;TIFF;FAX", "tiffs", false},
        {"TIF;TIFF;FAX", "", false},   {"AVI", "avi", true},
        {"AVI", ".avi", false},        {nullptr, "avi", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.list ? c.list : "null") + " / " + c.ext);
        EXPECT_EQ(ListHasExtension(c.list, c.ext), c.in);
    }
}

}  // namespace
}  // namespace trovane
