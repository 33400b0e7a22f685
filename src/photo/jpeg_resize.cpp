#include "photo/jpeg_resize.h"

#include "photo/coefficient_store.h"
#include "photo/copy_quality.h"
#include "photo/forward_dct.h"
#include "photo/jpeg_segments.h"
#include "photo/jpeg_stream.h"
#include "photo/resample.h"

#include <cstring>
#include <memory>
#include <vector>

namespace kestrova {

namespace {

static_assert(sizeof(JCOEF) == sizeof(std::int16_t), "BlockRows' coefficients are libjpeg's");

// The decoder scales in the DCT domain (cheaply: most of the pixels are never
// made) to the smallest size whose long edge is still this many times the
// target; the Lanczos filter takes it from there. Scaling the last step in the
// DCT domain as well aliases fine detail visibly: 1.5 measured 0.3 dB closer
// to a full Lanczos than 1.0, at the same speed. It still aliases detail that
// is sharp to the pixel: from 6000 px, the 4/8 decode leaves a copy of such
// foliage 41 dB from a full Lanczos before any encoding (47 dB for camera-like
// detail). 1.7 would decode at 5/8 and leave 42 dB there, but libjpeg's 5/8
// transform cuts each block's frequencies short, which turns fine regular
// patterns (fabric, stripes) into moiré at the block's period (29 dB on
// one-pixel stripes, which 4/8 averages to an even grey), and it takes a
// quarter more time, having no vectorised form.
constexpr double DCT_MARGIN = 1.5;

// Everything one copy needs, outside the frames that libjpeg may jump out of:
// nothing with a destructor may live in those.
struct Job
{
    JpegErrors errors;
    CompactCoefficients stored; // outlives `in`, which uses it
    jpeg_decompress_struct in;
    jpeg_compress_struct out;
    bool in_made = false;
    bool out_made = false;
    DeviceSource source;
    ByteDestination destination;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    std::unique_ptr<LanczosScaler> scaler;
    std::unique_ptr<BlockRows> blocks;
    std::unique_ptr<CopyQuality> quality;
    jvirt_barray_ptr coefficients[3] = {};
    std::vector<JSAMPLE> rows;
    std::vector<JSAMPROW> row_pointers;
    std::vector<JpegSegment> segments;

    ~Job()
    {
        if (in_made)
            jpeg_destroy_decompress(&in);
        if (out_made)
            jpeg_destroy_compress(&out);
    }
};

bool read_header(Job& job, QIODevice& device)
{
    if (setjmp(job.errors.jump) != 0)
        return false;
    jpeg_create_decompress(&job.in);
    job.in_made = true;
    read_from(&job.in, job.source, device);
    for (int n = 0; n < 16; ++n)
        jpeg_save_markers(&job.in, JPEG_APP0 + n, 0xFFFF);
    jpeg_save_markers(&job.in, JPEG_COM, 0xFFFF);
    jpeg_read_header(&job.in, TRUE);
    return true;
}

bool start_decoding(Job& job, unsigned int scale_eighths)
{
    if (setjmp(job.errors.jump) != 0)
        return false;
    job.in.scale_num = scale_eighths;
    job.in.scale_denom = 8;
    job.in.out_color_space = job.space;
    job.stored.install(&job.in);
    jpeg_start_decompress(&job.in);
    return true;
}

// The encoder takes the copy as DCT coefficients, which BlockRows makes and
// CopyQuality quantizes; libjpeg writes them with Huffman tables made for them.
// Every component is kept at full resolution (4:4:4); see copy_quality.cpp.
bool start_encoder(Job& job, int width, int height, int components)
{
    if (setjmp(job.errors.jump) != 0)
        return false;
    jpeg_create_compress(&job.out);
    job.out_made = true;
    write_to(&job.out, job.destination, *job.destination.out);
    job.out.image_width = JDIMENSION(width);
    job.out.image_height = JDIMENSION(height);
    job.out.input_components = components;
    job.out.in_color_space = components == 3 ? JCS_YCbCr : JCS_GRAYSCALE;
    jpeg_set_defaults(&job.out);
    job.out.optimize_coding = TRUE;
    for (int c = 0; c < components; ++c) {
        job.out.comp_info[c].h_samp_factor = 1;
        job.out.comp_info[c].v_samp_factor = 1;
        job.out.comp_info[c].quant_tbl_no = 0;
    }
    // A JFIF header only where the original had one, with its pixel density.
    job.out.write_JFIF_header = job.in.saw_JFIF_marker;
    if (job.in.saw_JFIF_marker) {
        job.out.JFIF_major_version = job.in.JFIF_major_version;
        job.out.JFIF_minor_version = job.in.JFIF_minor_version;
        job.out.density_unit = job.in.density_unit;
        job.out.X_density = job.in.X_density;
        job.out.Y_density = job.in.Y_density;
    }
    const JDIMENSION across = JDIMENSION((width + 7) / 8);
    const JDIMENSION down = JDIMENSION((height + 7) / 8);
    for (int c = 0; c < components; ++c)
        job.coefficients[c] = (*job.out.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&job.out), JPOOL_IMAGE,
                                                                  FALSE, across, down, 1);
    (*job.out.mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(&job.out));
    return true;
}

JCOEF* coefficient_row(Job& job, int component, int block_row)
{
    return (*job.out.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&job.out), job.coefficients[component],
                                              JDIMENSION(block_row), 1, TRUE)[0][0];
}

bool decode_and_scale(Job& job)
{
    if (setjmp(job.errors.jump) != 0)
        return false;
    while (job.in.output_scanline < job.in.output_height) {
        const JDIMENSION n = jpeg_read_scanlines(&job.in, job.row_pointers.data(), JDIMENSION(job.row_pointers.size()));
        for (JDIMENSION i = 0; i < n; ++i) {
            job.scaler->push_row(job.row_pointers[i]);
            while (const float* row = job.scaler->pop_samples())
                job.blocks->push_row(row);
        }
    }
    // Reading on to the end of the image finds a file that is cut off or damaged
    // after its last scanline, before anything is kept.
    jpeg_finish_decompress(&job.in);
    return true;
}

bool encode(Job& job)
{
    if (setjmp(job.errors.jump) != 0)
        return false;
    const QuantSteps steps = job.quality->choose();
    const int across = job.blocks->width_in_blocks();
    for (int c = 0; c < job.out.num_components; ++c)
        for (int row = 0; row < job.blocks->height_in_blocks(); ++row)
            CopyQuality::quantize(coefficient_row(job, c, row), across, steps);
    jpeg_add_quant_table(&job.out, 0, steps.data(), 100, TRUE);
    jpeg_write_coefficients(&job.out, job.coefficients);
    for (const JpegSegment& segment : job.segments)
        jpeg_write_marker(&job.out, segment.marker, reinterpret_cast<const JOCTET*>(segment.data.constData()),
                          unsigned(segment.data.size()));
    jpeg_finish_compress(&job.out);
    return true;
}

// The colour model the pixels are scaled in: as stored, so nothing is
// converted on the way; CMYK and YCCK (print files) are not scaled at all.
J_COLOR_SPACE working_space(J_COLOR_SPACE stored, int components)
{
    if (stored == JCS_YCbCr && components == 3)
        return JCS_YCbCr;
    if (stored == JCS_RGB && components == 3)
        return JCS_RGB;
    if (stored == JCS_GRAYSCALE && components == 1)
        return JCS_GRAYSCALE;
    return JCS_UNKNOWN;
}

// The smallest DCT scaling (in eighths) that keeps the long edge at least
// DCT_MARGIN times the target.
unsigned int dct_scale(int long_side, int long_edge)
{
    for (unsigned int m = 1; m < 8; ++m) {
        if (double(long_side) * m / 8.0 >= DCT_MARGIN * long_edge)
            return m;
    }
    return 8;
}

std::vector<JpegSegment> saved_segments(const jpeg_decompress_struct& in)
{
    std::vector<JpegSegment> segments;
    for (jpeg_saved_marker_ptr m = in.marker_list; m; m = m->next)
        segments.push_back({int(m->marker), QByteArray(reinterpret_cast<const char*>(m->data), int(m->data_length))});
    return segments;
}

} // namespace

std::optional<ResizedPhoto> resize_jpeg(QIODevice& device, int long_edge, QByteArray& out)
{
    auto job = std::make_unique<Job>();
    job->in.err = strict_errors(job->errors);
    job->out.err = &job->errors.pub;
    job->destination.out = &out;

    if (!read_header(*job, device))
        return std::nullopt;
    job->space = working_space(job->in.jpeg_color_space, job->in.num_components);
    const int width = int(job->in.image_width);
    const int height = int(job->in.image_height);
    if (job->space == JCS_UNKNOWN || std::max(width, height) <= long_edge)
        return std::nullopt;
    ResizedPhoto copy;
    scaled_size(width, height, long_edge, copy.width, copy.height);

    const unsigned int eighths = dct_scale(std::max(width, height), long_edge);
    if (!start_decoding(*job, eighths))
        return std::nullopt;
    const int channels = job->in.output_components;
    const int decoded_width = int(job->in.output_width);
    job->scaler = std::make_unique<LanczosScaler>(decoded_width, int(job->in.output_height), copy.width, copy.height,
                                                  channels, width * eighths / 8.0, height * eighths / 8.0);
    const int lines = std::max(1, job->in.rec_outbuf_height);
    const std::size_t stride = std::size_t(decoded_width) * std::size_t(channels);
    job->rows.resize(stride * std::size_t(lines));
    for (int i = 0; i < lines; ++i)
        job->row_pointers.push_back(job->rows.data() + stride * std::size_t(i));
    job->segments = segments_for_copy(saved_segments(job->in), copy.width, copy.height);

    out.clear();
    if (!start_encoder(*job, copy.width, copy.height, channels))
        return std::nullopt;
    job->quality = std::make_unique<CopyQuality>(channels);
    Job* j = job.get();
    job->blocks = std::make_unique<BlockRows>(copy.width, copy.height, channels, job->space == JCS_RGB,
                                              [j](int component, int block_row, const std::int16_t* blocks) {
                                                  const int across = j->blocks->width_in_blocks();
                                                  std::memcpy(coefficient_row(*j, component, block_row), blocks,
                                                              std::size_t(across) * 64 * sizeof(JCOEF));
                                                  j->quality->sample(component, block_row, blocks, across);
                                              });
    if (!decode_and_scale(*job) || !encode(*job)) {
        out.clear();
        return std::nullopt;
    }
    return copy;
}

} // namespace kestrova
