/*
 * Scales 8-bit images with a separable Lanczos-3 filter, taking input rows one at a time and
 * handing out each output row once its inputs are in. The constructor builds tap tables for each
 * axis with lanczos_taps(). It also sizes a ring of recent input rows, held as float, deep enough
 * for the widest vertical filter. push_row() copies a row into the ring. pop_samples() checks that
 * the next output row's last vertical tap has arrived and calls _filter_row(). _filter_row() sums
 * the ring rows into _column_sums, then filters that sum horizontally into _samples, and pop_row()
 * rounds those samples to bytes.
 */
#include "photo/resample.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

// SSE2 is part of every x86-64 processor.
#if defined(__SSE2__) || defined(_M_X64)
#define KESTROVA_SSE 1
#include <emmintrin.h>
#else
// With this 0, filter_horizontally uses only its scalar loops.
#define KESTROVA_SSE 0
#endif

namespace kestrova {

namespace {

// The filter's half-width in its own spacing: lanczos3 is zero outside (-3, 3).
constexpr double LOBES = 3.0;
constexpr double PI = 3.14159265358979323846;

// The limit at 0 is 1; returning it directly avoids computing 0/0.
double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    x *= PI;
    return std::sin(x) / x;
}

double lanczos3(double x)
{
    if (x <= -LOBES || x >= LOBES)
        return 0.0;
    return sinc(x) * sinc(x / LOBES);
}

// The negative lobes can overshoot 0..255. Clamping lets pop_row's +0.5 and truncation fit a byte,
// so 258.3 becomes 255.
float in_range(float value)
{
    return std::min(std::max(value, 0.0f), 255.0f);
}

// One output row from the vertically filtered input row, `C` channels a pixel.
template <int C>
void filter_horizontally(const float* in, const std::vector<LanczosScaler::Taps>& taps,
                         const std::vector<float>& weights, float* out)
{
    for (const LanczosScaler::Taps& t : taps) {
        const float* w = weights.data() + t.offset;
        const float* px = in + std::size_t(t.first) * C;
#if KESTROVA_SSE
        // A pixel's three or four channels as one vector (three are read as
        // four: the input has a spare sample at its end), one multiply-add a tap.
        if constexpr (C >= 3) {
            // For C = 3, the fourth lane holds the next pixel's first channel, or the spare
            // sample; it is summed but never stored.
            __m128 sum = _mm_setzero_ps();
            for (int k = 0; k < t.count; ++k)
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(px + k * C)));
            float lanes[4];
            _mm_storeu_ps(lanes, sum);
            for (int c = 0; c < C; ++c)
                *out++ = in_range(lanes[c]);
            continue;
        }
#endif
        // Used for C = 1 always, and for every C when SSE is off.
        float sum[C] = {};
        for (int k = 0; k < t.count; ++k) {
            for (int c = 0; c < C; ++c)
                sum[c] += w[k] * px[k * C + c];
        }
        for (int c = 0; c < C; ++c)
            *out++ = in_range(sum[c]);
    }
}

} // namespace

void LanczosScaler::lanczos_taps(int in_size, double in_extent, int out_size, std::vector<Taps>& taps,
                                 std::vector<float>& weights)
{
    // scale is input pixels per output pixel. Going from 4000 to 1000 gives scale 4, stretch 4 and
    // support 12, so each output reads about 24 inputs.
    const double scale = in_extent / out_size;
    // Scaling down widens the filter to the output's sample spacing.
    const double stretch = std::max(1.0, scale);
    const double support = LOBES * stretch;
    taps.assign(std::size_t(out_size), Taps{});
    weights.clear();
    std::vector<double> w;
    for (int i = 0; i < out_size; ++i) {
        const double center = (i + 0.5) * scale;
        // Inputs whose centres (at j + 0.5) lie within support of center, clipped to [0, in_size).
        // At scale 4, output 0 has center 2.0, so first = max(0, floor(-9.5)) = 0 and end =
        // floor(14.5) = 14, giving 14 taps.
        const int first = std::max(0, int(std::floor(center - support + 0.5)));
        const int end = std::min(in_size, int(std::floor(center + support + 0.5)));
        w.clear();
        double total = 0.0;
        for (int j = first; j < end; ++j) {
            // The distance is divided by stretch so the widened filter still spans three lobes on
            // each side.
            w.push_back(lanczos3((j + 0.5 - center) / stretch));
            total += w.back();
        }
        Taps& t = taps[std::size_t(i)];
        t.first = first;
        t.offset = int(weights.size());
        t.count = int(w.size());
        for (const double v : w)
            weights.push_back(float(total != 0.0 ? v / total : 0.0));
        // Trailing taps of no weight cost time for nothing.
        while (t.count > 1 && weights.back() == 0.0f) {
            weights.pop_back();
            --t.count;
        }
    }
}

LanczosScaler::LanczosScaler(int in_width, int in_height, int out_width, int out_height, int channels,
                             double in_extent_x, double in_extent_y)
    : _in_width(in_width)
    , _in_height(in_height)
    , _out_width(out_width)
    , _out_height(out_height)
    , _channels(channels)
{
    if (channels != 1 && channels != 3 && channels != 4)
        throw std::invalid_argument("LanczosScaler: 1, 3 or 4 channels");
    if (in_width < 1 || in_height < 1 || out_width < 1 || out_height < 1)
        throw std::invalid_argument("LanczosScaler: empty image");
    // An extent of 0, the default, means the output spans the whole input.
    lanczos_taps(in_width, in_extent_x > 0 ? in_extent_x : in_width, out_width, _x_taps, _x_weights);
    lanczos_taps(in_height, in_extent_y > 0 ? in_extent_y : in_height, out_height, _y_taps, _y_weights);
    // The ring holds as many rows as the widest vertical filter. Because outputs are popped before
    // the next push, every row an output needs is still there.
    for (const Taps& t : _y_taps)
        _ring_rows = std::max(_ring_rows, t.count);
    _ring.resize(std::size_t(_ring_rows) * std::size_t(in_width) * std::size_t(channels));
    // The extra sample lets the SSE path read four floats at the last pixel of a three-channel
    // row.
    _column_sums.resize(std::size_t(in_width) * std::size_t(channels) + 1);
    _samples.resize(std::size_t(out_width) * std::size_t(channels));
    _out.resize(_samples.size());
}

void LanczosScaler::push_row(const std::uint8_t* row)
{
    if (_rows_in >= _in_height)
        return;
    const std::size_t stride = std::size_t(_in_width) * std::size_t(_channels);
    // Writing this slot overwrites input row _rows_in - _ring_rows, the oldest one held.
    float* slot = _ring.data() + std::size_t(_rows_in % _ring_rows) * stride;
    for (std::size_t i = 0; i < stride; ++i)
        slot[i] = float(row[i]);
    ++_rows_in;
}

const float* LanczosScaler::pop_samples()
{
    if (_next_out >= _out_height)
        return nullptr;
    const Taps& t = _y_taps[std::size_t(_next_out)];
    // Output row y needs input rows first to first + count - 1; with first 0 and count 14, it
    // waits until 14 rows are in.
    if (_rows_in < t.first + t.count)
        return nullptr;
    _filter_row(_next_out++);
    return _samples.data();
}

const std::uint8_t* LanczosScaler::pop_row()
{
    const float* samples = pop_samples();
    if (!samples)
        return nullptr;
    for (std::size_t i = 0; i < _out.size(); ++i)
        _out[i] = std::uint8_t(samples[i] + 0.5f);
    return _out.data();
}

void LanczosScaler::_filter_row(int y)
{
    const Taps& t = _y_taps[std::size_t(y)];
    const std::size_t stride = std::size_t(_in_width) * std::size_t(_channels);
    float* sums = _column_sums.data();
    // Four input rows a pass: the sums are read and written a quarter as often.
    for (int k = 0; k < t.count; k += 4) {
        const float* in[4];
        float w[4];
        for (int j = 0; j < 4; ++j) {
            // Past count, the weight is 0 and the pointer repeats row k, so the four-wide sum
            // reads valid memory and adds nothing. With count 6, the second pass uses taps 4 and 5
            // plus two zero-weight copies of row 4.
            const bool tap = k + j < t.count;
            w[j] = tap ? _y_weights[std::size_t(t.offset + k + j)] : 0.0f;
            in[j] = _ring.data() + std::size_t((t.first + (tap ? k + j : k)) % _ring_rows) * stride;
        }
        // The first pass overwrites the sums, so _column_sums needs no clearing between output
        // rows.
        if (k == 0) {
            for (std::size_t i = 0; i < stride; ++i)
                sums[i] = w[0] * in[0][i] + w[1] * in[1][i] + w[2] * in[2][i] + w[3] * in[3][i];
        } else {
            for (std::size_t i = 0; i < stride; ++i)
                sums[i] += w[0] * in[0][i] + w[1] * in[1][i] + w[2] * in[2][i] + w[3] * in[3][i];
        }
    }
    // The constructor allows only 1, 3 or 4 channels, so the default case is 4.
    switch (_channels) {
    case 1:
        filter_horizontally<1>(sums, _x_taps, _x_weights, _samples.data());
        break;
    case 3:
        filter_horizontally<3>(sums, _x_taps, _x_weights, _samples.data());
        break;
    default:
        filter_horizontally<4>(sums, _x_taps, _x_weights, _samples.data());
        break;
    }
}

} // namespace kestrova
