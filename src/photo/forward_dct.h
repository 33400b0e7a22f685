#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kestrova {

// The forward DCT of a JPEG encoder, for an image that arrives row by row.
// Rows of interleaved samples (0 to 255, not necessarily whole) go in top to bottom; every 8 rows, each
// component's row of 8 x 8 blocks comes out as JPEG's DCT coefficients (the
// orthonormal DCT of the samples less 128), in fixed point with ONE per unit
// and in natural order (row by row). The right edge and the last band are
// filled out by repeating the last column and row, as libjpeg does, so only
// the samples in the image decide a block.
//
// RGB input is turned into JPEG's YCbCr first; 1 or 3 channels.
class BlockRows
{
public:
    static constexpr int ONE = 16;

    // Gets a component, a block row and width_in_blocks() * 64 coefficients.
    using Sink = std::function<void(int component, int block_row, const std::int16_t* blocks)>;

    BlockRows(int width, int height, int channels, bool rgb, Sink sink);

    void push_row(const float* row);

    int width_in_blocks() const { return _blocks_across; }
    int height_in_blocks() const { return (_height + 7) / 8; }

private:
    void _transform_band();

    int _width;
    int _height;
    int _channels;
    bool _rgb;
    Sink _sink;
    int _blocks_across;
    int _stride; // samples of one plane row: _blocks_across * 8
    int _rows_in = 0;
    std::vector<float> _planes; // per channel, 8 rows of _stride samples
    std::vector<float> _turned; // one channel's band with each block transposed
    std::vector<std::int16_t> _out;
};

} // namespace kestrova
