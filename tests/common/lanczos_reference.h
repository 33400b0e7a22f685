#pragma once

// The yardstick for scaled copies, shared by the resizer's tests and its
// benchmark: a straightforward Lanczos-3 of the fully decoded image, and PSNR.

#include <QImage>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrova::test {

// Weights of a plain Lanczos-3 from `in_size` to `out_size` samples, widened
// to the output's spacing and renormalised at the borders: for output sample
// i, count[i] weights applying from input sample first[i].
inline std::vector<double> lanczos_weights(int in_size, int out_size, std::vector<int>& first, std::vector<int>& count)
{
    const double scale = double(in_size) / out_size;
    const double support = 3.0 * scale;
    std::vector<double> weights;
    for (int i = 0; i < out_size; ++i) {
        const double center = (i + 0.5) * scale;
        const int lo = std::max(0, int(std::floor(center - support + 0.5)));
        const int hi = std::min(in_size, int(std::floor(center + support + 0.5)));
        first.push_back(lo);
        count.push_back(hi - lo);
        double total = 0;
        const std::size_t at = weights.size();
        for (int j = lo; j < hi; ++j) {
            const double x = (j + 0.5 - center) / scale;
            double w = 0;
            if (std::abs(x) < 3.0) {
                const double px = M_PI * x;
                w = x == 0 ? 1.0 : 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
            }
            weights.push_back(w);
            total += w;
        }
        for (std::size_t k = at; k < weights.size(); ++k)
            weights[k] /= total;
    }
    return weights;
}

// That Lanczos-3, separable and in double precision, on the whole image: what
// a scaled copy is held against.
inline QImage reference_lanczos(const QImage& source, int out_w, int out_h)
{
    const QImage in = source.convertToFormat(QImage::Format_RGB888);
    const int w = in.width();
    const int h = in.height();
    std::vector<int> xf, xc, yf, yc;
    const std::vector<double> xw = lanczos_weights(w, out_w, xf, xc);
    const std::vector<double> yw = lanczos_weights(h, out_h, yf, yc);
    std::vector<double> rows(std::size_t(h) * out_w * 3);
    for (int y = 0; y < h; ++y) {
        const uchar* line = in.constScanLine(y);
        std::size_t wi = 0;
        for (int x = 0; x < out_w; ++x) {
            double s[3] = {0, 0, 0};
            for (int k = 0; k < xc[x]; ++k, ++wi)
                for (int c = 0; c < 3; ++c)
                    s[c] += xw[wi] * line[(xf[x] + k) * 3 + c];
            for (int c = 0; c < 3; ++c)
                rows[(std::size_t(y) * out_w + x) * 3 + c] = s[c];
        }
    }
    QImage out(out_w, out_h, QImage::Format_RGB888);
    std::size_t wi = 0;
    for (int y = 0; y < out_h; ++y) {
        uchar* line = out.scanLine(y);
        std::vector<double> s(std::size_t(out_w) * 3, 0.0);
        for (int k = 0; k < yc[y]; ++k, ++wi) {
            const double* row = &rows[std::size_t(yf[y] + k) * out_w * 3];
            for (std::size_t i = 0; i < s.size(); ++i)
                s[i] += yw[wi] * row[i];
        }
        for (std::size_t i = 0; i < s.size(); ++i)
            line[i] = uchar(std::clamp(std::lround(s[i]), 0L, 255L));
    }
    return out;
}

// Over the three colour channels; -1 when the sizes differ.
inline double psnr(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i) {
            const double d = double(p[i]) - double(q[i]);
            sum += d * d;
        }
    }
    const double mse = sum / (double(x.width()) * x.height() * 3);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace kestrova::test
