#pragma once

#include "streamlens/DecodeStream.h"

#include <concepts>

namespace zem::engine {

// A stream decoder drawing into a PID tree and a program tree of its own, set up in the order the
// library relies on: the trees first, so that they outlive the decoder that points at them. What
// the play and record pages hold with their tree widgets, and zemctl with its text trees.
template <typename Tree>
class DecoderWithTrees {
public:
    DecoderWithTrees()
        requires std::default_initializable<Tree>
    {
        attachTrees();
    }
    // Trees that stand for something else (a page's tree widgets) are built from it.
    template <typename TreeSource>
    DecoderWithTrees(TreeSource& pidSource, TreeSource& programSource) : pidTree(pidSource), programTree(programSource)
    {
        attachTrees();
    }
    DecoderWithTrees(const DecoderWithTrees&) = delete;
    DecoderWithTrees& operator=(const DecoderWithTrees&) = delete;

    // Declared before the decoder, so they outlive it.
    Tree pidTree;
    Tree programTree;
    CDecodeStream decoder;

private:
    void attachTrees()
    {
        decoder.SetPidTree(&pidTree);
        decoder.SetProgTree(&programTree);
    }
};

}  // namespace zem::engine
