// A block that occupies exactly header, extra header and payload; it never
// moves its content (boot loader, FDB, init image).
#pragma once

#include "engine/blocks/Block.h"

class CBlockAbsolute : public CBlock {
  public:
    using CBlock::CBlock;

    // The payload is never read back: an absolute block does not move its content.
    void LoadData() override {}
    uint32_t ComputeTotalSize(uint32_t extra) const override;
    // An absolute block never asks to be rewritten because it moved.
    bool RewrittenWhenMoved() const override { return false; }
    // image = a complete block in memory: header, extra header, payload.
    virtual void SetContents(const uint8_t* image);
};
