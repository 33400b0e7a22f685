#include "photo/coefficient_store.h"

#include <algorithm>
#include <cstring>

#include <jerror.h>

// SSE2 is part of every x86-64 processor.
#if defined(__SSE2__) || defined(_M_X64)
#define KESTROVA_SSE 1
#include <emmintrin.h>
#else
#define KESTROVA_SSE 0
#endif

namespace kestrova {

struct CompactCoefficients::Array
{
    JDIMENSION blocks_across = 0;
    JDIMENSION rows = 0;
    JDIMENSION max_access = 0;
    std::uint64_t kept = 0; // natural-order positions whose values are kept
    // The DC values, rows * blocks_across of them, kept apart: a progressive
    // photo sends them in scans of their own, which then touch nothing else.
    std::vector<JCOEF> dc;
    std::vector<std::vector<std::uint8_t>> packed; // the AC values, one per block row; empty: all zero
    std::vector<JCOEF> window;                     // max_access rows of blocks_across blocks
    std::vector<JBLOCKROW> window_rows;
    JDIMENSION first = 0;
    JDIMENSION count = 0;
    // What the window was handed out to change, to be kept when it moves on.
    bool dc_changed = false;
    bool ac_changed = false;
};

namespace {

constexpr std::size_t MOST_BYTES_PER_BLOCK = 8 + 64 * 3;

// Which of a block's eight frequencies, along one direction, an inverse DCT
// that puts out `size` samples reads. libjpeg's 1/8, 2/8 and 4/8 transforms
// average the full transform's samples in pairs, fours or eights and read
// more than the lowest frequencies for it (all but the fourth for 4/8);
// the others read the lowest `size`.
unsigned int frequencies_read(int size)
{
    switch (size) {
    case 1:
        return 0x01;
    case 2:
        return 0xAB; // 0, 1, 3, 5, 7
    case 4:
        return 0xEF; // all but 4
    default:
        return size >= 8 ? 0xFF : (1u << size) - 1;
    }
}

// Positions (v * 8 + u) the inverse DCTs of `across` and `down` samples read.
std::uint64_t band(int across, int down)
{
    const unsigned int horizontal = frequencies_read(across);
    const unsigned int vertical = frequencies_read(down);
    std::uint64_t bits = 0;
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
            if ((horizontal >> u & 1) && (vertical >> v & 1))
                bits |= std::uint64_t(1) << (v * 8 + u);
    return bits;
}

int lowest_bit(std::uint64_t bits)
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(bits);
#else
    int n = 0;
    while (!(bits & 1)) {
        bits >>= 1;
        ++n;
    }
    return n;
#endif
}

std::uint64_t nonzero_bits(const JCOEF* block)
{
#if KESTROVA_SSE
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t bits = 0;
    for (int i = 0; i < 64; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        bits |= std::uint64_t(~unsigned(_mm_movemask_epi8(zeros)) & 0xFFFFu) << i;
    }
    return bits;
#else
    std::uint64_t bits = 0;
    for (int k = 0; k < 64; ++k)
        if (block[k] != 0)
            bits |= std::uint64_t(1) << k;
    return bits;
#endif
}

void put_value(std::uint8_t*& out, int value)
{
    unsigned int zigzag = (unsigned(value) << 1) ^ unsigned(value >> 31);
    while (zigzag >= 0x80) {
        *out++ = std::uint8_t(zigzag | 0x80);
        zigzag >>= 7;
    }
    *out++ = std::uint8_t(zigzag);
}

int take_value(const std::uint8_t*& in)
{
    unsigned int zigzag = *in++;
    if (zigzag & 0x80) { // most values take one byte
        zigzag &= 0x7F;
        for (int shift = 7;; shift += 7) {
            const std::uint8_t byte = *in++;
            zigzag |= unsigned(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                break;
        }
    }
    return int(zigzag >> 1) ^ -int(zigzag & 1);
}

std::size_t pack_ac(const JBLOCK* blocks, JDIMENSION count, std::uint64_t kept, std::uint8_t* out)
{
    std::uint8_t* p = out;
    for (JDIMENSION b = 0; b < count; ++b) {
        const JCOEF* coefficient = blocks[b];
        const std::uint64_t nonzero = nonzero_bits(coefficient) & ~std::uint64_t(1);
        std::memcpy(p, &nonzero, sizeof nonzero);
        p += sizeof nonzero;
        for (std::uint64_t bits = nonzero & kept; bits; bits &= bits - 1)
            put_value(p, coefficient[lowest_bit(bits)]);
    }
    return std::size_t(p - out);
}

// An AC coefficient not kept reads as zero, or, for the decoder to go on
// refining, as 1 where it was nonzero.
void unpack_ac(const std::vector<std::uint8_t>& packed, JBLOCK* blocks, JDIMENSION count, std::uint64_t kept,
               bool writable)
{
    std::memset(blocks, 0, std::size_t(count) * sizeof(JBLOCK));
    if (packed.empty())
        return;
    const std::uint8_t* p = packed.data();
    for (JDIMENSION b = 0; b < count; ++b) {
        JCOEF* coefficient = blocks[b];
        std::uint64_t nonzero;
        std::memcpy(&nonzero, p, sizeof nonzero);
        p += sizeof nonzero;
        for (std::uint64_t bits = nonzero & kept; bits; bits &= bits - 1)
            coefficient[lowest_bit(bits)] = JCOEF(take_value(p));
        if (writable)
            for (std::uint64_t bits = nonzero & ~kept; bits; bits &= bits - 1)
                coefficient[lowest_bit(bits)] = 1;
    }
}

JDIMENSION round_up(JDIMENSION value, int multiple)
{
    return (value + JDIMENSION(multiple) - 1) / JDIMENSION(multiple) * JDIMENSION(multiple);
}

} // namespace

CompactCoefficients::CompactCoefficients() = default;

CompactCoefficients::~CompactCoefficients() = default;

void CompactCoefficients::install(j_decompress_ptr cinfo)
{
    cinfo->client_data = this;
    _libjpeg_realize = cinfo->mem->realize_virt_arrays;
    cinfo->mem->request_virt_barray = request;
    cinfo->mem->realize_virt_arrays = realize;
    cinfo->mem->access_virt_barray = access;
    // Smoothing guesses coefficients from neighbouring blocks' values as they
    // stand; it is only ever useful for an image that ends early, which makes
    // no copy anyway.
    cinfo->do_block_smoothing = FALSE;
}

jvirt_barray_ptr CompactCoefficients::request(j_common_ptr cinfo, int, boolean, JDIMENSION blocks_per_row,
                                              JDIMENSION rows, JDIMENSION max_access)
{
    auto* store = static_cast<CompactCoefficients*>(cinfo->client_data);
    const auto* in = reinterpret_cast<j_decompress_ptr>(cinfo);
    // libjpeg asks for one array per component, in their order. Any other
    // array, or one whose size does not match, keeps every coefficient.
    const std::size_t component = store->_arrays.size();
    std::uint64_t kept = ~std::uint64_t(0);
    if (component < std::size_t(in->num_components)) {
        const jpeg_component_info& info = in->comp_info[component];
        if (blocks_per_row == round_up(info.width_in_blocks, info.h_samp_factor) &&
            rows == round_up(info.height_in_blocks, info.v_samp_factor)) {
#if JPEG_LIB_VERSION >= 70
            kept = band(info.DCT_h_scaled_size, info.DCT_v_scaled_size);
#else
            kept = band(info.DCT_scaled_size, info.DCT_scaled_size);
#endif
        }
    }
    Array* array = nullptr;
    bool failed = false;
    try {
        store->_arrays.push_back(std::make_unique<Array>());
        array = store->_arrays.back().get();
    } catch (...) {
        failed = true;
    }
    if (failed)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    array->blocks_across = blocks_per_row;
    array->rows = rows;
    array->max_access = max_access;
    array->kept = kept;
    return reinterpret_cast<jvirt_barray_ptr>(array);
}

void CompactCoefficients::realize(j_common_ptr cinfo)
{
    auto* store = static_cast<CompactCoefficients*>(cinfo->client_data);
    store->_libjpeg_realize(cinfo);
    bool failed = false;
    try {
        JDIMENSION widest = 0;
        for (const auto& array : store->_arrays) {
            if (!array->window.empty())
                continue;
            array->dc.resize(std::size_t(array->rows) * array->blocks_across);
            array->packed.resize(array->rows);
            array->window.resize(std::size_t(array->max_access) * array->blocks_across * DCTSIZE2);
            for (JDIMENSION r = 0; r < array->max_access; ++r)
                array->window_rows.push_back(reinterpret_cast<JBLOCKROW>(
                    array->window.data() + std::size_t(r) * array->blocks_across * DCTSIZE2));
            widest = std::max(widest, array->blocks_across);
        }
        store->_scratch.resize(std::max(store->_scratch.size(), std::size_t(widest) * MOST_BYTES_PER_BLOCK));
    } catch (...) {
        failed = true;
    }
    if (failed)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

JBLOCKARRAY CompactCoefficients::access(j_common_ptr cinfo, jvirt_barray_ptr handle, JDIMENSION first_row,
                                        JDIMENSION rows, boolean writable)
{
    auto* store = static_cast<CompactCoefficients*>(cinfo->client_data);
    const auto* in = reinterpret_cast<j_decompress_ptr>(cinfo);
    Array& array = *reinterpret_cast<Array*>(handle);
    if (array.window.empty() || rows > array.max_access || first_row + rows > array.rows)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    const JDIMENSION across = array.blocks_across;
    bool failed = false;
    try {
        for (JDIMENSION r = 0; r < array.count && (array.dc_changed || array.ac_changed); ++r) {
            const JBLOCKROW blocks = array.window_rows[r];
            JCOEF* dc = array.dc.data() + std::size_t(array.first + r) * across;
            if (array.dc_changed)
                for (JDIMENSION b = 0; b < across; ++b)
                    dc[b] = blocks[b][0];
            if (array.ac_changed) {
                const std::size_t n = pack_ac(blocks, across, array.kept, store->_scratch.data());
                array.packed[array.first + r].assign(store->_scratch.data(), store->_scratch.data() + n);
            }
        }
    } catch (...) {
        failed = true;
    }
    if (failed)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    // A scan of DC values alone (only progressive photos have them, and only
    // those have Se 0) reads and writes nothing else of the blocks.
    const bool dc_scan = writable && in->Ss == 0 && in->Se == 0;
    for (JDIMENSION r = 0; r < rows; ++r) {
        const JBLOCKROW blocks = array.window_rows[r];
        if (!dc_scan)
            unpack_ac(array.packed[first_row + r], blocks, across, array.kept, writable);
        const JCOEF* dc = array.dc.data() + std::size_t(first_row + r) * across;
        for (JDIMENSION b = 0; b < across; ++b)
            blocks[b][0] = dc[b];
    }
    array.first = first_row;
    array.count = rows;
    array.dc_changed = writable;
    array.ac_changed = writable && !dc_scan;
    return array.window_rows.data();
}

} // namespace kestrova
