#include "photo/jpeg_resize.h"

#include "photo/jpeg_segments.h"
#include "photo/resample.h"

#include <csetjmp>
#include <cstdio> // before jpeglib.h, which uses FILE
#include <memory>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace kestrova {

namespace {

constexpr int QUALITY = 90;
constexpr int CHUNK = 64 * 1024;
// The decoder scales in the DCT domain (cheaply: most of the pixels are never
// made) to the smallest size whose long edge is still this many times the
// target; the Lanczos filter takes it from there. Scaling the last step in the
// DCT domain as well aliases fine detail visibly: 1.5 measured 0.3 dB closer
// to a full Lanczos than 1.0, at the same speed.
constexpr double DCT_MARGIN = 1.5;

// libjpeg reports through these: an error, or any warning (corrupt data, data
// that ends early), ends the copy at once; nothing is printed.
struct Errors
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void stop_on_error(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1);
}

void stop_on_warning(j_common_ptr cinfo, int msg_level)
{
    if (msg_level < 0)
        stop_on_error(cinfo);
}

void print_nothing(j_common_ptr)
{}

// The file is read a chunk at a time, never held whole.
struct DeviceSource
{
    jpeg_source_mgr pub;
    QIODevice* device = nullptr;
    JOCTET buffer[CHUNK];
};

void init_source(j_decompress_ptr)
{}

boolean fill_input_buffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<DeviceSource*>(cinfo->src);
    const qint64 n = src->device->read(reinterpret_cast<char*>(src->buffer), CHUNK);
    // A file cut off, or one that cannot be read further, makes no copy.
    if (n <= 0)
        ERREXIT(cinfo, JERR_INPUT_EOF);
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = std::size_t(n);
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<DeviceSource*>(cinfo->src);
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        fill_input_buffer(cinfo);
    }
    if (count > 0) {
        src->pub.next_input_byte += count;
        src->pub.bytes_in_buffer -= std::size_t(count);
    }
}

void term_source(j_decompress_ptr)
{}

// The encoded copy grows in a QByteArray of the caller's.
struct ByteDestination
{
    jpeg_destination_mgr pub;
    QByteArray* out = nullptr;
    JOCTET buffer[CHUNK];
};

void init_destination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<ByteDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = CHUNK;
}

void append_or_stop(j_compress_ptr cinfo, std::size_t size)
{
    auto* dest = reinterpret_cast<ByteDestination*>(cinfo->dest);
    bool appended = true;
    try {
        dest->out->append(reinterpret_cast<const char*>(dest->buffer), int(size));
    } catch (...) {
        appended = false;
    }
    if (!appended)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

boolean empty_output_buffer(j_compress_ptr cinfo)
{
    append_or_stop(cinfo, CHUNK);
    init_destination(cinfo);
    return TRUE;
}

void term_destination(j_compress_ptr cinfo)
{
    append_or_stop(cinfo, CHUNK - cinfo->dest->free_in_buffer);
}

// Everything one copy needs, outside the frames that libjpeg may jump out of:
// nothing with a destructor may live in those.
struct Job
{
    Errors errors;
    jpeg_decompress_struct in;
    jpeg_compress_struct out;
    bool in_made = false;
    bool out_made = false;
    DeviceSource source;
    ByteDestination destination;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    std::unique_ptr<LanczosScaler> scaler;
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

bool read_header(Job& job)
{
    if (setjmp(job.errors.jump) != 0)
        return false;
    jpeg_create_decompress(&job.in);
    job.in_made = true;
    job.source.pub.init_source = init_source;
    job.source.pub.fill_input_buffer = fill_input_buffer;
    job.source.pub.skip_input_data = skip_input_data;
    job.source.pub.resync_to_restart = jpeg_resync_to_restart;
    job.source.pub.term_source = term_source;
    job.source.pub.bytes_in_buffer = 0;
    job.source.pub.next_input_byte = nullptr;
    job.in.src = &job.source.pub;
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
    jpeg_start_decompress(&job.in);
    return true;
}

bool transcode(Job& job)
{
    if (setjmp(job.errors.jump) != 0)
        return false;
    jpeg_create_compress(&job.out);
    job.out_made = true;
    job.destination.pub.init_destination = init_destination;
    job.destination.pub.empty_output_buffer = empty_output_buffer;
    job.destination.pub.term_destination = term_destination;
    job.out.dest = &job.destination.pub;
    job.out.image_width = JDIMENSION(job.scaler->out_width());
    job.out.image_height = JDIMENSION(job.scaler->out_height());
    job.out.input_components = job.in.output_components;
    job.out.in_color_space = job.space;
    jpeg_set_defaults(&job.out);
    jpeg_set_quality(&job.out, QUALITY, TRUE);
    job.out.optimize_coding = TRUE;
    // Colour at half the width only, as cameras store their finest JPEGs: a
    // dB closer to the original than the encoder's usual 4:2:0 on coloured
    // edges, for about a tenth more bytes.
    if (job.out.num_components == 3) {
        job.out.comp_info[0].h_samp_factor = 2;
        job.out.comp_info[0].v_samp_factor = 1;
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
    jpeg_start_compress(&job.out, TRUE);
    for (const JpegSegment& segment : job.segments)
        jpeg_write_marker(&job.out, segment.marker, reinterpret_cast<const JOCTET*>(segment.data.constData()),
                          unsigned(segment.data.size()));

    while (job.in.output_scanline < job.in.output_height) {
        const JDIMENSION n = jpeg_read_scanlines(&job.in, job.row_pointers.data(), JDIMENSION(job.row_pointers.size()));
        for (JDIMENSION i = 0; i < n; ++i) {
            job.scaler->push_row(job.row_pointers[i]);
            while (const std::uint8_t* row = job.scaler->pop_row()) {
                JSAMPROW out_row = const_cast<JSAMPROW>(row);
                jpeg_write_scanlines(&job.out, &out_row, 1);
            }
        }
    }
    // Reading on to the end of the image finds a file that is cut off or damaged
    // after its last scanline, before anything is kept.
    jpeg_finish_decompress(&job.in);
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
    job->in.err = jpeg_std_error(&job->errors.pub);
    job->out.err = &job->errors.pub;
    job->errors.pub.error_exit = stop_on_error;
    job->errors.pub.emit_message = stop_on_warning;
    job->errors.pub.output_message = print_nothing;
    job->source.device = &device;
    job->destination.out = &out;

    if (!read_header(*job))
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
    if (!transcode(*job)) {
        out.clear();
        return std::nullopt;
    }
    return copy;
}

} // namespace kestrova
