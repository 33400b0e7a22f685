#pragma once

#include "photo/jpeg_stream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrova {

// Holds a multi-scan (progressive) JPEG's coefficients while libjpeg reads
// it, in a fraction of the memory of its own whole-image arrays: libjpeg
// keeps every coefficient of the image until the last scan, 128 bytes a
// block, 72 MiB for a 6000 x 4000 photo in 4:2:0 and twice that in 4:4:4,
// most of them zero or small.
//
// A copy decoded at a reduced size needs only the coefficients its scaled
// inverse DCT reads (for an n/8 scale, n the component's DCT_scaled_size: the
// lowest n frequencies each way, or for 4/8 all but the fourth, for 2/8 five
// of eight). Those are kept exactly, so the decode is the one libjpeg makes
// from its own arrays. Of the others only whether each is zero is kept: a
// later refinement scan reads one more bit for a coefficient that is already
// nonzero and none for one that is zero, so that is all the decoder needs to
// keep its place in the data.
//
// Each block row's AC coefficients are kept packed (a bit per coefficient for
// whether it is zero, then the kept ones' values, zigzag LEB128), its DC
// values apart, and unpacked into a window of full blocks only while libjpeg
// works on it.
class CompactCoefficients
{
public:
    CompactCoefficients();
    ~CompactCoefficients();
    CompactCoefficients(const CompactCoefficients&) = delete;
    CompactCoefficients& operator=(const CompactCoefficients&) = delete;

    // Takes over the whole-image coefficient arrays of `cinfo` (its
    // client_data becomes this store's): after jpeg_read_header, before
    // jpeg_start_decompress. This store must outlive `cinfo`'s use.
    void install(j_decompress_ptr cinfo);

    struct Array;

private:
    static jvirt_barray_ptr request(j_common_ptr cinfo, int pool_id, boolean pre_zero, JDIMENSION blocks_per_row,
                                    JDIMENSION rows, JDIMENSION max_access);
    static void realize(j_common_ptr cinfo);
    static JBLOCKARRAY access(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION first_row, JDIMENSION rows,
                              boolean writable);

    void (*_libjpeg_realize)(j_common_ptr) = nullptr;
    std::vector<std::unique_ptr<Array>> _arrays;
    std::vector<std::uint8_t> _scratch; // one row being packed
};

} // namespace kestrova
