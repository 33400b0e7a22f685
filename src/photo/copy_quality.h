#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kestrova {

// A quantization table in natural order (row by row), baseline steps 1 to 255.
using QuantSteps = std::array<unsigned int, 64>;

// How a scaled copy's DCT coefficients (BlockRows' fixed point) are quantized,
// chosen per photo from a sample of its blocks; see copy_quality.cpp for why.
class CopyQuality
{
public:
    // The PSNR over R, G and B a copy is made for, against a Lanczos-3 of the whole original.
    static constexpr double TARGET_DB = 38.5;

    explicit CopyQuality(int components);

    // Offers a component's row of `count` blocks; a fixed pattern of them is kept.
    void sample(int component, int block_row, const std::int16_t* blocks, int count);

    // The coarsest table whose copy is expected at `target_db` PSNR (over the
    // RGB channels) from the sampled blocks, within the table's bounds.
    QuantSteps choose(double target_db = TARGET_DB) const;

    // The expected PSNR over RGB of the sampled blocks quantized with `steps`.
    double expected_psnr(const QuantSteps& steps) const;

    // The quantized values of `count` blocks, in place.
    static void quantize(std::int16_t* blocks, int count, const QuantSteps& steps);

    // The table of one step level: the coarseness the choice moves along.
    static QuantSteps table(double level);

private:
    int _components;
    std::vector<std::vector<std::int16_t>> _samples; // per component, 64 per block
};

} // namespace kestrova
