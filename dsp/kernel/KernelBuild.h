#pragma once

// A build of the kernel from its body for one instruction-set layer, made the same way for every layer. A
// build's unit includes this after ChainKernelBody.h, outside any region that enables instructions beyond
// the baseline: making the table only takes the functions' addresses.

#include "dsp/kernel/ChainKernel.h"

#include <cstddef>
#include <utility>

namespace ombrel::kernel
{
namespace
{
// A chunk function per oversampling factor (1 to 4) for any cascade, and for the shapes the rate plan's
// designs have: with UnrolledShapes, one unrolled for each shape; without (a layer without vector
// registers, whose unrolled code would not fit the instruction cache), the compact loop again.
template <class Isa, bool UnrolledShapes, std::size_t... Index>
Build makeBuild(std::index_sequence<Index...>) noexcept
{
    if constexpr (UnrolledShapes)
        return {{&ChainKernel<Isa, Index + 1>::run...},
                {&ChainKernel<Isa, Index + 1, kPlannedSections[Index], kPlannedFirstOrder[Index]>::run...},
                &ChainKernel<Isa, 1>::oneMinusTanhBias};
    else
        return {{&ChainKernel<Isa, Index + 1>::run...},
                {&ChainKernel<Isa, Index + 1>::run...},
                &ChainKernel<Isa, 1>::oneMinusTanhBias};
}

template <class Isa, bool UnrolledShapes> Build makeBuild() noexcept
{
    return makeBuild<Isa, UnrolledShapes>(std::make_index_sequence<4>{});
}
} // namespace
} // namespace ombrel::kernel
