/*
 * Adapts libjpeg to Qt through three managers. The error manager turns errors and warnings into a
 * longjmp, the source manager pulls from a QIODevice a chunk at a time, and the destination
 * manager appends to a QByteArray. strict_errors, read_from and write_to only fill in callback
 * tables. The callbacks recover their structs by casting cinfo->err, src and dest, which relies on
 * each pub member being the first field. The caller must have set the jump with setjmp before any
 * libjpeg call that can fail, and the structs must outlive the libjpeg object.
 */
#include "photo/jpeg_stream.h"

#include <jerror.h>

namespace kestrova {

namespace {

[[noreturn]] void stop_on_error(j_common_ptr cinfo)
{
    // error_exit must not return to libjpeg. The longjmp lands at the caller's setjmp without
    // running the destructors of any frames in between.
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

void stop_on_warning(j_common_ptr cinfo, int msg_level)
{
    // libjpeg passes -1 for warnings and non-negative levels for trace messages, so only warnings
    // stop.
    if (msg_level < 0)
        stop_on_error(cinfo);
}

void print_nothing(j_common_ptr)
{}

void init_source(j_decompress_ptr)
{}

boolean fill_input_buffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<DeviceSource*>(cinfo->src);
    // Each call replaces the buffer with up to CHUNK new bytes. ERREXIT longjmps, so the code
    // below runs only when data arrived.
    const qint64 n = src->device->read(reinterpret_cast<char*>(src->buffer), DeviceSource::CHUNK);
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
    // Skipping crosses buffer refills. For example, a skip of 100000 with 1000 bytes buffered uses
    // those 1000, then a full 65536-byte chunk, then steps 33464 into the next chunk.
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

void init_destination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<ByteDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = ByteDestination::CHUNK;
}

void append_or_stop(j_compress_ptr cinfo, std::size_t size)
{
    auto* dest = reinterpret_cast<ByteDestination*>(cinfo->dest);
    bool appended = true;
    try {
        // An allocation failure in QByteArray may throw. It is caught here and reported only after
        // the catch block, so the longjmp never leaves an active try.
        dest->out->append(reinterpret_cast<const char*>(dest->buffer), int(size));
    } catch (...) {
        appended = false;
    }
    if (!appended)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

boolean empty_output_buffer(j_compress_ptr cinfo)
{
    append_or_stop(cinfo, ByteDestination::CHUNK);
    init_destination(cinfo);
    return TRUE;
}

void term_destination(j_compress_ptr cinfo)
{
    // Only the part of the buffer the encoder filled since the last flush is appended.
    append_or_stop(cinfo, ByteDestination::CHUNK - cinfo->dest->free_in_buffer);
}

} // namespace

jpeg_error_mgr* strict_errors(JpegErrors& errors)
{
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = stop_on_error;
    errors.pub.emit_message = stop_on_warning;
    errors.pub.output_message = print_nothing;
    return &errors.pub;
}

void read_from(j_decompress_ptr cinfo, DeviceSource& source, QIODevice& device)
{
    source.device = &device;
    source.pub.init_source = init_source;
    source.pub.fill_input_buffer = fill_input_buffer;
    source.pub.skip_input_data = skip_input_data;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = term_source;
    // An empty starting buffer makes libjpeg call fill_input_buffer for its first bytes.
    source.pub.bytes_in_buffer = 0;
    source.pub.next_input_byte = nullptr;
    cinfo->src = &source.pub;
}

void write_to(j_compress_ptr cinfo, ByteDestination& destination, QByteArray& out)
{
    destination.out = &out;
    destination.pub.init_destination = init_destination;
    destination.pub.empty_output_buffer = empty_output_buffer;
    destination.pub.term_destination = term_destination;
    cinfo->dest = &destination.pub;
}

} // namespace kestrova
