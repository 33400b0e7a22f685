#pragma once

#include <cstdint>
#include <vector>

namespace kestrova {

// Scales an image with a Lanczos-3 filter, row by row: input rows go in top to
// bottom, and each output row can be taken as soon as the input rows it needs
// are in, so only a handful of rows are ever held, whatever the image's size.
// Samples are 8-bit, `channels` of them interleaved per pixel, each channel
// filtered on its own. The same input always gives the same output, bit for bit.
//
// `in_extent_x` / `in_extent_y` say how much of the input the output spans, in
// input pixels: the input's width and height, unless the input was itself
// scaled with a last partial pixel (a decoder's scaled output rounds its size up).
class LanczosScaler
{
public:
    LanczosScaler(int in_width, int in_height, int out_width, int out_height, int channels, double in_extent_x = 0,
                  double in_extent_y = 0);

    // Adds the next input row (in_width * channels samples). Every row that
    // pop_row() has ready must be taken before the next push.
    void push_row(const std::uint8_t* row);
    // The next output row (out_width * channels samples) when its input rows are
    // all in, else nullptr. Valid until the next call.
    const std::uint8_t* pop_row();
    // The same row before it is rounded to 8 bits: samples from 0 to 255.
    const float* pop_samples();

    int out_width() const { return _out_width; }
    int out_height() const { return _out_height; }

    // The taps of one output sample: `count` input samples from `first`, their
    // weights at `offset` in the weight table.
    struct Taps
    {
        int first = 0;
        int count = 0;
        int offset = 0;
    };
    // The filter's taps for scaling `in_size` samples spanning `in_extent` to
    // `out_size`; weights of one output sum to 1. Taps outside the input are
    // left out and the remaining weights renormalised.
    static void lanczos_taps(int in_size, double in_extent, int out_size, std::vector<Taps>& taps,
                             std::vector<float>& weights);

private:
    void _filter_row(int y);

    int _in_width;
    int _in_height;
    int _out_width;
    int _out_height;
    int _channels;
    std::vector<Taps> _x_taps;
    std::vector<float> _x_weights;
    std::vector<Taps> _y_taps;
    std::vector<float> _y_weights;
    // The most recent input rows, row r at slot r % _ring_rows, made float once.
    int _ring_rows = 0;
    std::vector<float> _ring;
    int _rows_in = 0;
    int _next_out = 0;
    std::vector<float> _column_sums; // one input row's width, filtered vertically, and a spare sample
    std::vector<float> _samples;
    std::vector<std::uint8_t> _out;
};

} // namespace kestrova
