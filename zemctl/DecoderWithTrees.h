#pragma once

#include "zemctl/TextTree.h"

#include "streamlens/DecodeStream.h"

namespace zemctl {

// A stream decoder drawing into two text trees, set up in the order the library relies on: the
// trees first, then everything else. What the station's playback tab holds, without the window.
class DecoderWithTrees {
public:
    DecoderWithTrees()
    {
        decoder.SetPidTree(&pidTree);
        decoder.SetProgTree(&programTree);
    }
    DecoderWithTrees(const DecoderWithTrees&) = delete;
    DecoderWithTrees& operator=(const DecoderWithTrees&) = delete;

    // Declared before the decoder, so they outlive it.
    TextTree pidTree;
    TextTree programTree;
    CDecodeStream decoder;
};

}  // namespace zemctl
