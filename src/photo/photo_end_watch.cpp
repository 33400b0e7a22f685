/*
 * Works out, a byte at a time while a photo file is being written, whether it holds a whole JPEG
 * or PNG. feed() drives a state machine whose position lives in the object, so a buffer may end
 * anywhere. The first two bytes pick the PNG or the JPEG path. PNG chunks are skipped by their
 * declared lengths until IEND. JPEG segments are skipped by their lengths until SOS, and the scan
 * data after it is searched for a marker that is neither stuffing nor a restart. finish() parks
 * the object in Done, after which later bytes are ignored; result() turns any other state into an
 * answer for the bytes seen so far.
 */
#include "photo/photo_end_watch.h"

#include <algorithm>
#include <cstring>

namespace kestrova {

namespace {

// Checked one byte at a time: Head compares the first two, then PngSignature compares the other
// six, with _have as the index.
const uchar PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// RSTn markers (0xD0 to 0xD7) carry no length and may appear inside a scan, so they neither end
// the scan nor start a segment.
bool is_restart(uchar marker)
{
    return marker >= 0xD0 && marker <= 0xD7;
}

// PNG chunk lengths are big-endian; for example, the bytes 00 00 00 0D give 13, the length IHDR
// must have.
quint32 big_endian(const uchar* p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// A chunk type is four ASCII letters; any other byte means these eight bytes are no chunk head,
// and the file is Unknown.
bool is_chunk_type(const uchar* p)
{
    return std::all_of(p, p + 4, [](uchar c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

} // namespace

// From Done, feed() stops at once and result() returns _done; only reset() leaves this state.
void PhotoEndWatch::finish(PhotoContent content)
{
    _state = State::Done;
    _done = content;
}

// A marker's code, read after its 0xFF (and any fill), or found ending a scan.
void PhotoEndWatch::on_marker(uchar code)
{
    // An EOI before any scan ends an image that has no pixels. After a scan, AfterImage lets an
    // appended image be checked, and it reads as Complete if the bytes stop there.
    if (code == 0xD9) { // EOI
        if (_scanned)
            _state = State::AfterImage;
        else
            finish(PhotoContent::Unknown);
    } else if (code == 0x00 || code == 0xD8) {
        // Outside a scan, 0xFF 0x00 is no marker, and a second SOI cannot come before EOI.
        finish(PhotoContent::Unknown);
    } else if (code == 0x01 || is_restart(code)) { // no length follows
        // TEM (0x01) and RSTn stand alone, so the next byte must be another marker's 0xFF.
        _state = State::MarkerFF;
    } else {
        // Every other marker is followed by a two-byte length. _marker is kept so that Skip knows
        // whether the finished segment was an SOS.
        _marker = code;
        _state = State::LengthHigh;
    }
}

void PhotoEndWatch::feed(const char* data, qint64 size)
{
    const auto* p = reinterpret_cast<const uchar*>(data);
    const uchar* const end = p + size;
    while (p < end && _state != State::Done) {
        switch (_state) {
        case State::Head:
            // The first two bytes are collected in _bytes because they may arrive in two separate
            // feed() calls.
            _bytes[_have++] = *p++;
            if (_have < 2)
                break;
            if (_bytes[0] == 0xFF && _bytes[1] == 0xD8)
                _state = State::MarkerFF;
            else if (_bytes[0] == PNG_SIGNATURE[0] && _bytes[1] == PNG_SIGNATURE[1])
                _state = State::PngSignature;
            else
                finish(PhotoContent::Unknown);
            break;
        case State::PngSignature:
            // _have carries on from 2, so it indexes the signature; a mismatch at any of bytes 2
            // to 7 rules out PNG.
            if (*p++ != PNG_SIGNATURE[_have++]) {
                finish(PhotoContent::Unknown);
            } else if (_have == 8) {
                _have = 0;
                _state = State::PngChunkHead;
            }
            break;
        case State::PngChunkHead: {
            _bytes[_have++] = *p++;
            if (_have < 8)
                break;
            _have = 0;
            const quint32 length = big_endian(_bytes);
            // PNG forbids lengths above 2^31-1. The first chunk must be IHDR with 13 data bytes: a
            // first chunk named tEXt, or an IHDR of length 14, gives Unknown.
            if (length > 0x7FFFFFFFu || !is_chunk_type(_bytes + 4) ||
                (_first_chunk && (std::memcmp(_bytes + 4, "IHDR", 4) != 0 || length != 13))) {
                finish(PhotoContent::Unknown);
                break;
            }
            _first_chunk = false;
            // IEND's CRC is still skipped, so the file counts as Complete only once the CRC's last
            // byte has arrived.
            _end_chunk = std::memcmp(_bytes + 4, "IEND", 4) == 0;
            _skip = qint64(length) + 4; // the data and its CRC
            _state = State::PngSkip;
            break;
        }
        case State::PngSkip: {
            const qint64 n = std::min<qint64>(_skip, end - p);
            p += n;
            _skip -= n;
            if (_skip == 0) {
                if (_end_chunk)
                    finish(PhotoContent::Complete);
                else
                    _state = State::PngChunkHead;
            }
            break;
        }
        case State::MarkerFF:
            if (*p++ != 0xFF)
                finish(PhotoContent::Unknown);
            else
                _state = State::MarkerCode;
            break;
        case State::MarkerCode: {
            const uchar code = *p++;
            if (code != 0xFF)
                on_marker(code);
            break;
        }
        case State::LengthHigh:
            _skip = qint64(*p++) << 8;
            _state = State::LengthLow;
            break;
        case State::LengthLow:
            _skip |= *p++;
            // A length counts its own two bytes, so anything below 2 is malformed. Length 0x0010
            // leaves 14 payload bytes to skip; length 2 leaves none and falls through, so the
            // segment's end is handled in this same pass.
            if (_skip < 2) {
                finish(PhotoContent::Unknown);
                break;
            }
            _skip -= 2;
            _state = State::Skip;
            if (_skip > 0)
                break;
            [[fallthrough]];
        case State::Skip: {
            const qint64 n = std::min<qint64>(_skip, end - p);
            p += n;
            _skip -= n;
            if (_skip > 0)
                break;
            if (_marker == 0xDA) { // SOS: its entropy-coded data follows
                _scanned = true;
                _state = State::ScanData;
            } else {
                _state = State::MarkerFF;
            }
            break;
        }
        case State::ScanData: {
            // Only a 0xFF can end a scan, so memchr jumps over the entropy-coded bytes between
            // them.
            const void* found = std::memchr(p, 0xFF, size_t(end - p));
            if (!found) {
                p = end;
                break;
            }
            p = static_cast<const uchar*>(found) + 1;
            _state = State::ScanFF;
            break;
        }
        case State::ScanFF: {
            const uchar code = *p++;
            if (code == 0xFF)
                break;
            // 0xFF 0x00 is a stuffed data byte and RSTn is a restart; both keep the scan going.
            // Any other code ends the scan and is handled as a marker, such as FF D9 for EOI.
            if (code == 0x00 || is_restart(code))
                _state = State::ScanData;
            else
                on_marker(code);
            break;
        }
        case State::AfterImage:
            // Cameras append further images (previews) right after the first.
            if (*p++ != 0xFF)
                finish(PhotoContent::Complete);
            else
                _state = State::AfterImageFF;
            break;
        case State::AfterImageFF:
            // Only FF D8 starts another image, which must then be whole too; clearing _scanned
            // makes its EOI need a scan of its own. Any other pair ends the check as Complete.
            if (*p++ != 0xD8) {
                finish(PhotoContent::Complete);
            } else {
                _scanned = false;
                _state = State::MarkerFF;
            }
            break;
        case State::Done:
            break;
        }
    }
}

PhotoContent PhotoEndWatch::result() const
{
    // Head and PngSignature have too few bytes to tell the kind, so zero bytes read as Unknown.
    // AfterImageFF, a lone 0xFF after EOI, falls to the default and reads as Truncated, since
    // another image may be starting.
    switch (_state) {
    case State::Done:
        return _done;
    case State::Head:
    case State::PngSignature:
        return PhotoContent::Unknown;
    case State::AfterImage:
        return PhotoContent::Complete;
    default:
        return PhotoContent::Truncated;
    }
}

} // namespace kestrova
