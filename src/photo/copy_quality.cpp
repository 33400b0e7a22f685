#include "photo/copy_quality.h"

#include "photo/forward_dct.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

namespace {

// What a scaled copy is made for, and why so.
//
// A copy crosses a venue's network, so it should be as small as it can be at
// the quality it is held to: PSNR TARGET_DB over R, G and B against a
// Lanczos-3 of the whole original. Measured on 2000 px copies of 6000 x 4000
// camera-like photos (bench_resize's camera kinds; vipsthumbnail's copy at its
// defaults, quality 75 and 4:2:0, is 268 KB at 35.5 dB there):
//
// - Colour at full resolution (4:4:4) for every photo. In R, G and B an error
//   of colour counts about as much as one of brightness, and halving the
//   colour resolution alone holds such a copy below 40 dB: at any quality
//   4:2:0 spends most of the error the target allows. libjpeg's tables at
//   quality 80 reach 38.4 dB in 4:4:4 in 376 KB.
// - One step for all frequencies, rising by SLOPE towards the highest, in
//   place of JPEG's tables, which are shaped for the eye at normal viewing
//   and spend their bits where PSNR gains little: 1.1 dB more at 7 % fewer
//   bytes than those tables. The mean of a block (DC) is held to within one
//   level (DC_MAX) so that smooth skies never step from block to block.
// - A dead zone: a coefficient is rounded up to the next step only from
//   1 - AC_ROUNDING of it. Small coefficients cost the most bits for the
//   error they save: 0.5 dB more at equal bytes than rounding to the nearest.
// - The level is chosen per photo, so a smooth one is not given the bytes a
//   detailed one needs, nor the reverse: the copy's DCT coefficients are made
//   before anything is encoded (BlockRows), and the error of quantizing them
//   is computed exactly on a sixteenth of the blocks. The DCT is orthonormal,
//   so that error is the error in the samples; the weights below carry it to
//   R, G and B. The estimate leaves out how far the scaled pixels themselves
//   are from the reference, which TARGET_DB's half a dB covers where that is
//   47 dB (camera-like photos) but not where the decoder's 4/8 scaling alone
//   leaves 41 dB (foliage sharp to the pixel, whose copy then comes out at
//   about 37.5 dB; see DCT_MARGIN in jpeg_resize.cpp).
//
// On those camera-like photos the copy comes out at 38.8 dB in 290 KB: 1.08
// times vipsthumbnail's bytes for 3.3 dB more. A copy of a photo of dense
// foliage needs 2.9 times vipsthumbnail's bytes for 38.6 dB, where its copy
// is at 28.8 dB.
constexpr double LEVEL_MIN = 2.0;
constexpr double LEVEL_MAX = 24.0;
constexpr double SLOPE = 0.5;
constexpr unsigned int DC_MAX = 8;
constexpr float AC_ROUNDING = 0.35f;
constexpr float DC_ROUNDING = 0.5f;
// The decoder rounds to 8-bit YCbCr and again to RGB.
constexpr double OUTPUT_ROUNDING = 0.33;
// One unit of error in Y, Cb and Cr is this much in R, G and B on average.
constexpr double RGB_WEIGHT[3] = {1.0, 1.0861, 0.8252};

// Sampling: every fourth block row, every fourth block of it, staggered.
bool sampled(int block_row, int block)
{
    return block_row % 4 == 0 && block % 4 == (block_row / 4) % 4;
}

// Quantizing divides by the step with a rounding offset: 0.5 rounds to the
// nearest, less leaves a dead zone around zero.
struct Divisors
{
    float reciprocal[64];
    float rounding[64];
    float step[64];

    explicit Divisors(const QuantSteps& steps)
    {
        for (int k = 0; k < 64; ++k) {
            step[k] = float(steps[std::size_t(k)] * unsigned(BlockRows::ONE));
            reciprocal[k] = 1.0f / step[k];
            rounding[k] = k == 0 ? DC_ROUNDING : AC_ROUNDING;
        }
    }

    int quantized(int k, int value) const
    {
        const int q = int(float(value < 0 ? -value : value) * reciprocal[k] + rounding[k]);
        return value < 0 ? -q : q;
    }
};

// Mean squared error per sample, in 8-bit units, of `blocks` quantized with `steps`.
double mean_squared_error(const std::vector<std::int16_t>& blocks, const Divisors& divisors)
{
    if (blocks.empty())
        return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < blocks.size(); i += 64) {
        float block_sum = 0.0f;
        for (int k = 0; k < 64; ++k) {
            const int value = blocks[i + std::size_t(k)];
            const float error = float(value) - float(divisors.quantized(k, value)) * divisors.step[k];
            block_sum += error * error;
        }
        sum += block_sum;
    }
    return sum / double(blocks.size()) / double(BlockRows::ONE * BlockRows::ONE);
}

} // namespace

CopyQuality::CopyQuality(int components)
    : _components(components)
    , _samples(std::size_t(components))
{}

void CopyQuality::sample(int component, int block_row, const std::int16_t* blocks, int count)
{
    auto& kept = _samples[std::size_t(component)];
    for (int b = 0; b < count; ++b)
        if (sampled(block_row, b))
            kept.insert(kept.end(), blocks + std::size_t(b) * 64, blocks + std::size_t(b + 1) * 64);
}

QuantSteps CopyQuality::table(double level)
{
    QuantSteps steps;
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            const double step = level * (1.0 + SLOPE * (u + v) / 14.0);
            steps[std::size_t(v * 8 + u)] = unsigned(std::clamp(std::lround(step), 1L, 255L));
        }
    steps[0] = std::min(steps[0], DC_MAX);
    return steps;
}

double CopyQuality::expected_psnr(const QuantSteps& steps) const
{
    const Divisors divisors(steps);
    double mse = OUTPUT_ROUNDING;
    for (int c = 0; c < _components; ++c)
        mse += (_components == 3 ? RGB_WEIGHT[c] : 1.0) * mean_squared_error(_samples[std::size_t(c)], divisors);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// PSNR falls about in a straight line with the logarithm of the level, so the
// level is found on that scale: a bracket from two common levels, widened
// until the fine end reaches the target and the coarse end misses it, then
// false position inside it (Illinois' variant, which keeps both ends moving)
// until the fine end is within a tenth of a dB above the target. Table steps
// are whole numbers, so PSNR moves in stairs: each trial keeps a sixth of
// the bracket's width from its ends, so that a stair cannot stall the search.
// Four to ten trials in all.
QuantSteps CopyQuality::choose(double target_db) const
{
    const double lowest = std::log(LEVEL_MIN);
    const double highest = std::log(LEVEL_MAX);
    const auto excess = [&](double log_level) { return expected_psnr(table(std::exp(log_level))) - target_db; };
    double fine = std::log(8.0);
    double coarse = std::log(16.0);
    double fine_excess = excess(fine);
    double coarse_excess = excess(coarse);
    while (fine_excess < 0.0 && fine > lowest) {
        coarse = fine;
        coarse_excess = fine_excess;
        fine = std::max(lowest, fine - std::log(2.0));
        fine_excess = excess(fine);
    }
    while (coarse_excess >= 0.0 && coarse < highest) {
        fine = coarse;
        fine_excess = coarse_excess;
        coarse = std::min(highest, coarse + std::log(2.0));
        coarse_excess = excess(coarse);
    }
    if (coarse_excess >= 0.0)
        return table(std::exp(coarse));
    // The ends' excesses are halved now and then; what stops is the fine end's own.
    double fine_reached = fine_excess;
    int moved_last = 0; // -1: the fine end, 1: the coarse end
    for (int trial = 0; trial < 8 && fine_reached >= 0.1 && coarse - fine > 0.01; ++trial) {
        const double width = coarse - fine;
        const double at = std::clamp(fine + fine_excess * width / (fine_excess - coarse_excess), fine + width / 6,
                                     coarse - width / 6);
        const double at_excess = excess(at);
        if (at_excess >= 0.0) {
            fine = at;
            fine_excess = at_excess;
            fine_reached = at_excess;
            if (moved_last == -1)
                coarse_excess /= 2;
            moved_last = -1;
        } else {
            coarse = at;
            coarse_excess = at_excess;
            if (moved_last == 1)
                fine_excess /= 2;
            moved_last = 1;
        }
    }
    return table(std::exp(fine));
}

void CopyQuality::quantize(std::int16_t* blocks, int count, const QuantSteps& steps)
{
    const Divisors divisors(steps);
    for (int b = 0; b < count; ++b) {
        std::int16_t* block = blocks + std::size_t(b) * 64;
        for (int k = 0; k < 64; ++k)
            block[k] = std::int16_t(divisors.quantized(k, block[k]));
    }
}

} // namespace kestrova
