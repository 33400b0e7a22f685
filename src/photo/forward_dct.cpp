#include "photo/forward_dct.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

namespace {

constexpr double PI = 3.14159265358979323846;

// The 8-point DCT of Arai, Agui and Nakajima (as in libjpeg's float DCT), on
// eight rows of `n` samples at once: column i of the rows is one 8-point
// input, transformed in place. The columns are independent of each other, so
// the loop runs on vectors. Two passes leave coefficient (u, v) scaled by
// aan(u) * aan(v) * 8, which Scale takes out.
void aan_columns(float* const d[8], int n)
{
    float* const d0 = d[0];
    float* const d1 = d[1];
    float* const d2 = d[2];
    float* const d3 = d[3];
    float* const d4 = d[4];
    float* const d5 = d[5];
    float* const d6 = d[6];
    float* const d7 = d[7];
    for (int i = 0; i < n; ++i) {
        const float tmp0 = d0[i] + d7[i];
        const float tmp7 = d0[i] - d7[i];
        const float tmp1 = d1[i] + d6[i];
        const float tmp6 = d1[i] - d6[i];
        const float tmp2 = d2[i] + d5[i];
        const float tmp5 = d2[i] - d5[i];
        const float tmp3 = d3[i] + d4[i];
        const float tmp4 = d3[i] - d4[i];

        const float tmp10 = tmp0 + tmp3;
        const float tmp13 = tmp0 - tmp3;
        const float tmp11 = tmp1 + tmp2;
        const float tmp12 = tmp1 - tmp2;
        d0[i] = tmp10 + tmp11;
        d4[i] = tmp10 - tmp11;
        const float z1 = (tmp12 + tmp13) * 0.707106781f;
        d2[i] = tmp13 + z1;
        d6[i] = tmp13 - z1;

        const float odd10 = tmp4 + tmp5;
        const float odd11 = tmp5 + tmp6;
        const float odd12 = tmp6 + tmp7;
        const float z5 = (odd10 - odd12) * 0.382683433f;
        const float z2 = 0.541196100f * odd10 + z5;
        const float z4 = 1.306562965f * odd12 + z5;
        const float z3 = odd11 * 0.707106781f;
        const float z11 = tmp7 + z3;
        const float z13 = tmp7 - z3;
        d5[i] = z13 + z2;
        d3[i] = z13 - z2;
        d1[i] = z11 + z4;
        d7[i] = z11 - z4;
    }
}

// What turns the two AAN passes' output (u, v) into ONE-per-unit orthonormal coefficients.
struct Scale
{
    float factor[64];

    Scale()
    {
        double aan[8];
        for (int k = 0; k < 8; ++k)
            aan[k] = k == 0 ? 1.0 : std::cos(k * PI / 16) * std::sqrt(2.0);
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u)
                factor[v * 8 + u] = float(BlockRows::ONE / (aan[u] * aan[v] * 8.0));
    }
};

const Scale SCALE;

// Rounded half away from zero; the DCT of 8-bit samples stays far inside int16.
std::int16_t to_fixed(float value)
{
    return std::int16_t(int(value + (value < 0.0f ? -0.5f : 0.5f)));
}

} // namespace

BlockRows::BlockRows(int width, int height, int channels, bool rgb, Sink sink)
    : _width(width)
    , _height(height)
    , _channels(channels)
    , _rgb(rgb && channels == 3)
    , _sink(std::move(sink))
    , _blocks_across((width + 7) / 8)
    , _stride(_blocks_across * 8)
{
    _planes.resize(std::size_t(channels) * 8 * std::size_t(_stride));
    _turned.resize(8 * std::size_t(_stride));
    _out.resize(std::size_t(_blocks_across) * 64);
}

void BlockRows::push_row(const float* row)
{
    if (_rows_in >= _height)
        return;
    const int r = _rows_in % 8;
    const auto plane_row = [&](int c) {
        return _planes.data() + (std::size_t(c) * 8 + std::size_t(r)) * std::size_t(_stride);
    };
    if (_channels == 1) {
        float* plane = plane_row(0);
        for (int x = 0; x < _width; ++x)
            plane[x] = row[x] - 128.0f;
    } else if (!_rgb) {
        float* y = plane_row(0);
        float* cb = plane_row(1);
        float* cr = plane_row(2);
        for (int x = 0; x < _width; ++x) {
            y[x] = row[3 * x] - 128.0f;
            cb[x] = row[3 * x + 1] - 128.0f;
            cr[x] = row[3 * x + 2] - 128.0f;
        }
    } else {
        // JFIF's YCbCr, as libjpeg's encoder turns RGB into it.
        float* y = plane_row(0);
        float* cb = plane_row(1);
        float* cr = plane_row(2);
        for (int x = 0; x < _width; ++x) {
            const float red = row[3 * x];
            const float green = row[3 * x + 1];
            const float blue = row[3 * x + 2];
            y[x] = 0.299f * red + 0.587f * green + 0.114f * blue - 128.0f;
            cb[x] = -0.168736f * red - 0.331264f * green + 0.5f * blue;
            cr[x] = 0.5f * red - 0.418688f * green - 0.081312f * blue;
        }
    }
    for (int c = 0; c < _channels; ++c) {
        float* plane = plane_row(c);
        std::fill(plane + _width, plane + _stride, plane[_width - 1]);
    }
    ++_rows_in;
    if (_rows_in % 8 == 0) {
        _transform_band();
    } else if (_rows_in == _height) {
        for (int c = 0; c < _channels; ++c) {
            float* band = _planes.data() + std::size_t(c) * 8 * std::size_t(_stride);
            for (int k = r + 1; k < 8; ++k)
                std::copy_n(band + std::size_t(r) * std::size_t(_stride), _stride,
                            band + std::size_t(k) * std::size_t(_stride));
        }
        _transform_band();
    }
}

void BlockRows::_transform_band()
{
    const int block_row = (_rows_in - 1) / 8;
    const std::size_t stride = std::size_t(_stride);
    for (int c = 0; c < _channels; ++c) {
        float* band = _planes.data() + std::size_t(c) * 8 * stride;
        float* rows[8];
        for (int k = 0; k < 8; ++k)
            rows[k] = band + std::size_t(k) * stride;
        aan_columns(rows, _stride); // vertical: row v of the band holds frequency v
        // Each block turned on its diagonal, so that the horizontal pass is
        // again one over whole rows: turned[x % 8][block * 8 + v] = band[v][x].
        for (int b = 0; b < _blocks_across; ++b)
            for (int v = 0; v < 8; ++v)
                for (int j = 0; j < 8; ++j)
                    _turned[std::size_t(j) * stride + std::size_t(b) * 8 + std::size_t(v)] =
                        band[std::size_t(v) * stride + std::size_t(b) * 8 + std::size_t(j)];
        float* turned[8];
        for (int k = 0; k < 8; ++k)
            turned[k] = _turned.data() + std::size_t(k) * stride;
        aan_columns(turned, _stride); // horizontal: turned[u][block * 8 + v]
        for (int b = 0; b < _blocks_across; ++b) {
            std::int16_t* block = _out.data() + std::size_t(b) * 64;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u)
                    block[v * 8 + u] =
                        to_fixed(turned[u][std::size_t(b) * 8 + std::size_t(v)] * SCALE.factor[v * 8 + u]);
        }
        _sink(c, block_row, _out.data());
    }
}

} // namespace kestrova
