#pragma once

#include <QByteArray>
#include <QIODevice>

#include <csetjmp>
#include <cstdio> // before jpeglib.h, which uses FILE

#include <jpeglib.h>

namespace kestrova {

// libjpeg reports through this: an error, or any warning (corrupt data, data
// that ends early), jumps to `jump` at once; nothing is printed.
struct JpegErrors
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Sets up `errors` as above and returns its libjpeg face.
jpeg_error_mgr* strict_errors(JpegErrors& errors);

// Reads the JPEG from a device a chunk at a time, never holding it whole. A
// device that ends or fails before the image does is an error.
struct DeviceSource
{
    static constexpr int CHUNK = 64 * 1024;

    jpeg_source_mgr pub;
    QIODevice* device = nullptr;
    JOCTET buffer[CHUNK];
};

void read_from(j_decompress_ptr cinfo, DeviceSource& source, QIODevice& device);

// Appends the encoded JPEG to a QByteArray of the caller's; running out of
// memory there is an error.
struct ByteDestination
{
    static constexpr int CHUNK = 64 * 1024;

    jpeg_destination_mgr pub;
    QByteArray* out = nullptr;
    JOCTET buffer[CHUNK];
};

void write_to(j_compress_ptr cinfo, ByteDestination& destination, QByteArray& out);

} // namespace kestrova
