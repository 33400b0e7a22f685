#pragma once

#include "photo/photo_content.h"

#include <QtGlobal>

namespace kestrova {

// What photo_content() would say of a file, worked out from its bytes as they
// are written, so a file that arrives over the network is never read back
// just to learn whether it is whole. Feed every byte in order, from the first.
class PhotoEndWatch
{
public:
    void feed(const char* data, qint64 size);
    // As photo_content() says of a file holding the bytes fed so far.
    PhotoContent result() const;
    void reset() { *this = PhotoEndWatch(); }

private:
    enum class State {
        Head,         // the first two bytes
        PngSignature, // the rest of PNG's eight
        PngChunkHead, // a chunk's length and type
        PngSkip,      // a chunk's data and CRC
        MarkerFF,     // a JPEG marker's 0xFF
        MarkerCode,   // its code (after fill bytes)
        LengthHigh,   // a segment's length
        LengthLow,
        Skip,       // a segment's payload
        ScanData,   // entropy-coded data, up to a 0xFF
        ScanFF,     // the byte after a 0xFF in it
        AfterImage, // an image ended: another one may follow
        AfterImageFF,
        Done, // decided: `_done` holds the answer
    };

    void on_marker(uchar code);
    void finish(PhotoContent content);

    State _state = State::Head;
    PhotoContent _done = PhotoContent::Unknown;
    int _have = 0; // bytes of the head, the signature or a chunk head
    uchar _bytes[8] = {};
    bool _scanned = false;
    bool _first_chunk = true;
    bool _end_chunk = false;
    uchar _marker = 0;
    qint64 _skip = 0;
};

} // namespace kestrova
