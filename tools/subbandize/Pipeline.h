#pragma once
// The tool is a face over the pipeline: its code names the pipeline's types and functions as its own.
namespace pipeline {}
namespace subbandize {
using namespace ::pipeline;
}  // namespace subbandize
