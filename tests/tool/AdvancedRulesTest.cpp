// The Advanced page's size texts, usage lines and flash map.
#include "tests/tool/FakeEngine.h"
#include "tool/AdvancedRules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// A byte count and the exact text FormatSize must give for it. name is only the gtest case name.
struct SizeCase {
    const char* name;
    uint32_t bytes;
    const char* text;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class FormatSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FormatSizeTest, Units) {
    EXPECT_EQ(FormatSize(GetParam().bytes), GetParam().text);
}

// The units switch at exactly 1024 and 1048576 bytes. 1048575 bytes is 1023.999 KB, which rounds
// to "1024.0KB" instead of moving up to MB. Below 1024 bytes no decimal is shown.
INSTANTIATE_TEST_SUITE_P(Sizes, FormatSizeTest,
                         ::testing::Values(SizeCase{"OneMiB", 1048576, "1.0MB"},
                                           SizeCase{"JustBelowMiB", 1048575, "1024.0KB"},
                                           SizeCase{"OneKiB", 1024, "1.0KB"},
                                           SizeCase{"JustBelowKiB", 1023, "1023B"},
                                           SizeCase{"Zero", 0, "0B"},
                                           SizeCase{"SixteenMiB", 16u << 20, "16.0MB"}),
                         kovra_test::CaseName());

// 1048576 of 4194304 bytes is 25%. The unused line is the difference, 3145728 bytes, which is
// 3.0MB.
TEST(UsageLines, QuarterUsed) {
    const UsageView view = UsageOf(true, 4194304, 1048576);
    EXPECT_EQ(view.total, "The flash provides 4.0MB (4194304 bytes)");
    EXPECT_EQ(view.used, "1.0MB (1048576 bytes) have been used");
    EXPECT_EQ(view.unused, "3.0MB (3145728 bytes) are unused");
    EXPECT_EQ(view.percentLine, "25% of the flash is used");
    EXPECT_EQ(view.percent, 25);
    EXPECT_TRUE(view.percentKnown);
}

// With a total of 0 the texts are still produced, but no percentage is given.
TEST(UsageLines, UnknownTimHasNoFlashSize) {
    const UsageView view = UsageOf(true, 0, 0);
    EXPECT_EQ(view.total, "The flash provides 0B (0 bytes)");
    EXPECT_EQ(view.used, "0B (0 bytes) have been used");
    EXPECT_EQ(view.unused, "0B (0 bytes) are unused");
    EXPECT_FALSE(view.percentKnown);  // line and bar keep what they showed
}

// When nothing was read, every text is empty and the percent is 0. That still counts as known, so
// the bar is reset.
TEST(UsageLines, NothingReadShowsNothing) {
    const UsageView view = UsageOf(false, 4194304, 1048576);
    EXPECT_EQ(view.total + view.used + view.unused + view.percentLine, "");
    EXPECT_EQ(view.percent, 0);
    EXPECT_TRUE(view.percentKnown);
}

// Builds a chain block with only type, size and the not-yet-written flag set. Every other field
// keeps its default.
ChainBlock Block(uint32_t type, uint32_t size, bool modified = false) {
    ChainBlock block;
    block.header.type = type;
    block.header.totalSize = size;
    block.modified = modified;
    return block;
}

// The eight sizes add up to 20016 (0x4E30). Block 5 starts at 1024 + 3072 + 4096 + 8192 + 1024 =
// 17408 (0x4400). The free space is 65536 - 20016 = 45520 bytes, which is 44.5KB. Types 0 to 2 and
// 0xFFFF map to System, 3 to Bitstream, 4 to Dynamics, and both types ending in 0005 to User.
// userIndex counts only the User blocks.
TEST(FlashMap, ChainBackToBackThenFreeSpace) {
    const std::vector<ChainBlock> chain = {Block(0, 1024),         Block(1, 3072),
                                           Block(2, 4096),         Block(3, 8192),
                                           Block(4, 1024),         Block(0x00010005, 2048, true),
                                           Block(0x00100005, 512), Block(0xFFFF, 48)};
    const std::vector<FlashSegment> map = FlashMapOf(chain, 65536);
    ASSERT_EQ(map.size(), 9u);
    const SegmentKind kinds[] = {SegmentKind::System,    SegmentKind::System,   SegmentKind::System,
                                 SegmentKind::Bitstream, SegmentKind::Dynamics, SegmentKind::User,
                                 SegmentKind::User,      SegmentKind::System,   SegmentKind::Free};
    // Checks that the segments lie back to back with no gaps and together fill the whole flash.
    uint32_t offset = 0;
    for (size_t i = 0; i < map.size(); ++i) {
        EXPECT_EQ(map[i].kind, kinds[i]) << i;
        EXPECT_EQ(map[i].offset, offset) << i;
        offset += map[i].size;
    }
    EXPECT_EQ(offset, 65536u);
    EXPECT_EQ(map[5].userIndex, 0);
    EXPECT_EQ(map[6].userIndex, 1);
    EXPECT_TRUE(map[5].modified);
    EXPECT_EQ(map.back().size, 65536u - 20016u);
    EXPECT_EQ(SegmentTip(map[5]),
              "Block 5: User block 0 (changed, not written)\nOffset 0x00004400\nSize 2.0KB "
              "(2048 bytes)");
    EXPECT_EQ(SegmentTip(map.back()), "Free space\nOffset 0x00004E30\nSize 44.5KB (45520 bytes)");
}

// On a flash of 2048 bytes, the second block is cut to the 1024 bytes that remain. The third block
// and the free space are left out. An empty chain on an empty flash gives no segments.
TEST(FlashMap, ChainLongerThanTheFlashIsCut) {
    const std::vector<FlashSegment> map =
        FlashMapOf({Block(0, 1024), Block(0x00100005, 4096), Block(0xFFFF, 48)}, 2048);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[1].size, 1024u);
    EXPECT_TRUE(FlashMapOf({}, 0).empty());
}

struct LayoutCase {
    const char* name;
    // Segment sizes and kinds. The test places each one straight after the previous one, starting
    // at offset 0.
    std::vector<std::pair<uint32_t, SegmentKind>> sizes;  // back to back from 0
    int stripWidth;
    std::vector<std::pair<int, int>> spans;  // left, width
    std::vector<bool> widened;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashMapLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// The last argument, 3, is the narrowest width a segment may be drawn. A segment that is drawn
// wider than its share is marked as widened.
TEST_P(FlashMapLayoutTest, EveryBlockVisibleAndTheRestToScale) {
    const LayoutCase& c = GetParam();
    std::vector<FlashSegment> segments;
    uint32_t offset = 0;
    for (const auto& [size, kind] : c.sizes) {
        FlashSegment s;
        s.offset = offset;
        s.size = size;
        s.kind = kind;
        segments.push_back(s);
        offset += size;
    }
    // The total passed in is the sum of the sizes, so the spans always cover the full strip.
    const std::vector<SegmentSpan> spans = LayOutFlashMap(segments, offset, c.stripWidth, 3);
    ASSERT_EQ(spans.size(), c.spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(spans[i].left, c.spans[i].first);
        EXPECT_EQ(spans[i].width, c.spans[i].second);
        EXPECT_EQ(spans[i].widened, c.widened[i]);
    }
}

constexpr auto kSys = SegmentKind::System;
constexpr auto kUser = SegmentKind::User;
constexpr auto kFree = SegmentKind::Free;

// In TypicalChain each 8192- or 4096-byte block is about 1 pixel of 300, so it is widened to 3,
// and the free space gets 300 - 9 = 291. In SmallAfterLarge the 10-byte block starts at pixel 50
// and is widened to 3, so the free space shrinks from its share of about 50 down to 47.
INSTANTIATE_TEST_SUITE_P(Chains, FlashMapLayoutTest,
                         ::testing::Values(
                             // 1 % of 2 MiB on 300 pixels: three tiny blocks, each drawn 3 wide.
                             LayoutCase{
                                 "TypicalChain",
                                 {{8192, kSys}, {4096, kUser}, {8192, kSys}, {2076672, kFree}},
                                 300,
                                 {{0, 3}, {3, 3}, {6, 3}, {9, 291}},
                                 {true, true, true, false}},
                             // Blocks of their own width keep it; only the free space gives way.
                             LayoutCase{"LargeBlocksToScale",
                                        {{1000, kSys}, {2000, kUser}, {7000, kFree}},
                                        100,
                                        {{0, 10}, {10, 20}, {30, 70}},
                                        {false, false, false}},
                             // A small block after a large one starts where its share puts it.
                             LayoutCase{"SmallAfterLarge",
                                        {{5000, kUser}, {10, kUser}, {4990, kFree}},
                                        100,
                                        {{0, 50}, {50, 3}, {53, 47}},
                                        {false, true, false}}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
