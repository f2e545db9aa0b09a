#include "tool/AdvancedRules.h"

#include <algorithm>
#include <cstdio>

// The unit is picked by threshold and printed to one decimal: 1536 gives "1.5KB", 0x100000 gives
// "1.0MB", 1023 gives "1023B". Even 0xFFFFFFFF gives "4096.0MB", which fits the 32-byte buffer.
std::string FormatSize(uint32_t bytes) {
    char text[32];
    if (bytes >= 0x100000)
        std::snprintf(text, sizeof text, "%.1fMB", bytes / 1048576.0);
    else if (bytes >= 1024)
        std::snprintf(text, sizeof text, "%.1fKB", bytes / 1024.0);
    else
        std::snprintf(text, sizeof text, "%uB", bytes);
    return text;
}

UsageView UsageOf(bool dataRead, uint32_t flashSize, uint32_t usedSize) {
    UsageView view;
    // When the data has not been read, the texts are empty, percent is 0 and percentKnown stays
    // true, so the page blanks its lines and sets the bar to 0.
    if (!dataRead)
        return view;
    // A chain larger than the flash shows nothing unused, not a wrapped size.
    const uint32_t unused = flashSize > usedSize ? flashSize - usedSize : 0;
    char text[128];
    std::snprintf(text, sizeof text, "The flash provides %s (%u bytes)",
                  FormatSize(flashSize).c_str(), flashSize);
    view.total = text;
    std::snprintf(text, sizeof text, "%s (%u bytes) have been used", FormatSize(usedSize).c_str(),
                  usedSize);
    view.used = text;
    std::snprintf(text, sizeof text, "%s (%u bytes) are unused", FormatSize(unused).c_str(),
                  unused);
    view.unused = text;
    // With a zero flash size, the three size lines are still filled in, but percentLine and
    // percent are left unset.
    if (flashSize == 0) {
        view.percentKnown = false;
        return view;
    }
    // The product is taken in 64 bits: 50,000,000 × 100 would overflow 32 bits. Division
    // truncates, so 999 used of 1000 shows 99.
    view.percent = static_cast<int>(uint64_t{usedSize} * 100 / flashSize);
    std::snprintf(text, sizeof text, "%d%% of the flash is used", view.percent);
    view.percentLine = text;
    return view;
}

namespace {

SegmentKind KindOf(uint32_t type) {
    // Only the low 16 bits of the type choose the kind; the high bits are ignored.
    switch (type & 0xFFFF) {
        case 3:
            return SegmentKind::Bitstream;
        case 4:
            return SegmentKind::Dynamics;
        case 5:
            return SegmentKind::User;
        default:
            return SegmentKind::System;  // init, boot loader, FDB, termination
    }
}

const char* KindName(const FlashSegment& segment) {
    switch (segment.kind) {
        case SegmentKind::System:
            return "System block";
        case SegmentKind::Bitstream:
            return "FPGA bitstream";
        case SegmentKind::Dynamics:
            return "Dynamic values";
        case SegmentKind::User:
            return "User block";
        case SegmentKind::Free:
            break;
    }
    return "Free space";
}

}  // namespace

std::vector<FlashSegment> FlashMapOf(const std::vector<ChainBlock>& chain, uint32_t flashSize) {
    std::vector<FlashSegment> map;
    // The offset is 64-bit so that block sizes adding up past 4 GiB do not wrap. The loop stops
    // once the offset reaches the flash size.
    uint64_t offset = 0;
    int users = 0;
    for (size_t i = 0; i < chain.size() && offset < flashSize; ++i) {
        const ChainBlock& block = chain[i];
        FlashSegment segment;
        segment.offset = static_cast<uint32_t>(offset);
        segment.size =
            static_cast<uint32_t>(std::min<uint64_t>(block.header.totalSize, flashSize - offset));
        segment.kind = KindOf(block.header.type);
        segment.index = static_cast<int>(i);
        if (segment.kind == SegmentKind::User)
            segment.userIndex = users++;
        segment.modified = block.modified;
        offset += block.header.totalSize;
        // Empty blocks are dropped, but i still advances, so index stays the block's position in
        // the chain, not in the map.
        if (segment.size > 0)
            map.push_back(segment);
    }
    if (offset < flashSize) {
        FlashSegment free;
        free.offset = static_cast<uint32_t>(offset);
        free.size = static_cast<uint32_t>(flashSize - offset);
        map.push_back(free);
    }
    return map;
}

std::string SegmentTip(const FlashSegment& segment) {
    char text[160];
    std::string name = KindName(segment);
    if (segment.kind == SegmentKind::User)
        name += " " + std::to_string(segment.userIndex);
    if (segment.modified)
        name += " (changed, not written)";
    if (segment.index >= 0) {
        std::snprintf(text, sizeof text, "Block %d: %s\nOffset 0x%08X\nSize %s (%u bytes)",
                      segment.index, name.c_str(), segment.offset, FormatSize(segment.size).c_str(),
                      segment.size);
    } else {
        std::snprintf(text, sizeof text, "%s\nOffset 0x%08X\nSize %s (%u bytes)", name.c_str(),
                      segment.offset, FormatSize(segment.size).c_str(), segment.size);
    }
    return text;
}

std::vector<SegmentSpan> LayOutFlashMap(const std::vector<FlashSegment>& segments,
                                        uint32_t flashSize, int stripWidth, int minWidth) {
    std::vector<SegmentSpan> spans;
    if (flashSize == 0 || stripWidth <= 0)
        return spans;
    // Edges are rounded to the nearest pixel. With a strip of 200, a flash of 1000 and minWidth 4,
    // a block (0, 1) gets width 4 and is widened. A block (1, 499) then starts at end = 4 rather
    // than 0 and runs to pixel 100. The free space (500, 500) starts at 100 and is 100 wide.
    const double scale = double(stripWidth) / flashSize;
    int end = 0;  // where the previous segment's drawing ends
    for (const FlashSegment& s : segments) {
        SegmentSpan span;
        const int proportionalLeft = static_cast<int>(s.offset * scale + 0.5);
        const int proportionalRight = static_cast<int>((double(s.offset) + s.size) * scale + 0.5);
        span.left = std::max(end, proportionalLeft);
        if (s.kind == SegmentKind::Free) {
            span.width = std::max(0, stripWidth - span.left);
        } else {
            const int share = proportionalRight - span.left;
            span.width = std::max(share, minWidth);
            // Widening is judged against the block's own proportional width. A block pushed right,
            // and so drawn narrower than its share, is not marked.
            span.widened = span.width > std::max(0, proportionalRight - proportionalLeft);
        }
        end = span.left + span.width;
        spans.push_back(span);
    }
    return spans;
}
