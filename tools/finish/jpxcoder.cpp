/*
 * Codes 8-bit grey or RGB pictures as JP2 files held in memory, through OpenJPEG, and decodes them
 * back to check the result. encodeJpx copies the interleaved samples into one plane per channel
 * and picks either fixed-quality irreversible coding or lossless coding. It writes through stream
 * callbacks into a growing Buffer; decodeJpx reads through the same Buffer callbacks and rejects
 * any picture whose channel count, size or precision differs from what the caller expects.
 * jpxWithin ties the two together: it codes a little above the target PSNR, decodes, measures with
 * psnrOf, and raises the aim twice before falling back to lossless. OpenJPEG objects are held in
 * unique_ptrs, so every early return frees them.
 */
#include "jpxcoder.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

namespace vellumfinish {

namespace {

// Each deleter makes a unique_ptr call the matching OpenJPEG destroy function on whichever path
// the function leaves by.
struct CodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using Codec = std::unique_ptr<opj_codec_t, CodecDeleter>;
using Stream = std::unique_ptr<opj_stream_t, StreamDeleter>;
using Image = std::unique_ptr<opj_image_t, ImageDeleter>;

// OpenJPEG reports through callbacks; what it says of our own pictures is of no use to the user.
void quiet(const char*, void*) {}

// The info, warning and error handlers all go to `quiet`, so the codec prints nothing.
void silence(opj_codec_t* codec) {
    opj_set_info_handler(codec, quiet, nullptr);
    opj_set_warning_handler(codec, quiet, nullptr);
    opj_set_error_handler(codec, quiet, nullptr);
}

// OpenJPEG codes and decodes the code blocks of a picture on worker threads of its own: one a
// core, up to four, as a background is most of a compound page's time.
void useCores(opj_codec_t* codec) {
    // hardware_concurrency may report 0; the clamp makes that 1, and with one core no worker
    // threads are asked for.
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
    if (cores > 1) opj_codec_set_threads(codec, static_cast<int>(cores));
}

// A JP2 file in memory, written or read through OpenJPEG's stream callbacks.
struct Buffer {
    // One Buffer serves both writing and reading; `at` is the shared position that every callback
    // moves.
    std::string bytes;
    std::size_t at = 0;
};

OPJ_SIZE_T writeTo(void* data, OPJ_SIZE_T size, void* user) {
    auto& buffer = *static_cast<Buffer*>(user);
    // A write past the end grows the string first: at 10, size 6, 12 bytes held gives 16. A write
    // after a seek back overwrites in place.
    if (buffer.at + size > buffer.bytes.size()) buffer.bytes.resize(buffer.at + size);
    std::memcpy(buffer.bytes.data() + buffer.at, data, size);
    buffer.at += size;
    return size;
}

OPJ_SIZE_T readFrom(void* data, OPJ_SIZE_T size, void* user) {
    auto& buffer = *static_cast<Buffer*>(user);
    const std::size_t left = buffer.bytes.size() - buffer.at;
    // At the end of the data the read reports (OPJ_SIZE_T)-1, which OpenJPEG takes as end of
    // stream rather than a short read.
    if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t taken = std::min<std::size_t>(size, left);
    std::memcpy(data, buffer.bytes.data() + buffer.at, taken);
    buffer.at += taken;
    return taken;
}

OPJ_OFF_T skipIn(OPJ_OFF_T count, void* user) {
    auto& buffer = *static_cast<Buffer*>(user);
    // A skip that would land before the start is refused with -1; otherwise the whole count is
    // reported as skipped.
    const auto to = static_cast<long long>(buffer.at) + count;
    if (to < 0) return -1;
    buffer.at = static_cast<std::size_t>(to);
    return count;
}

OPJ_BOOL seekIn(OPJ_OFF_T to, void* user) {
    auto& buffer = *static_cast<Buffer*>(user);
    if (to < 0) return OPJ_FALSE;
    buffer.at = static_cast<std::size_t>(to);
    return OPJ_TRUE;
}

Stream streamOver(Buffer& buffer, bool reading) {
    // Reads and writes are staged in chunks of 64 KiB; the second argument marks the stream as
    // input or output.
    Stream stream(opj_stream_create(1 << 16, reading ? OPJ_TRUE : OPJ_FALSE));
    if (!stream) return stream;
    opj_stream_set_user_data(stream.get(), &buffer, nullptr);
    if (reading) {
        // A reading stream is told the file's length so OpenJPEG knows where the data ends.
        opj_stream_set_user_data_length(stream.get(), buffer.bytes.size());
        opj_stream_set_read_function(stream.get(), readFrom);
    } else {
        opj_stream_set_write_function(stream.get(), writeTo);
    }
    opj_stream_set_skip_function(stream.get(), skipIn);
    opj_stream_set_seek_function(stream.get(), seekIn);
    return stream;
}

// Wavelet levels: OpenJPEG's default of six, fewer where the picture is too small to halve
// that often.
int resolutionsFor(int width, int height) {
    // Example: a 100-pixel short side gives 50, 25 and 12, all at least 8, then 6, so 4 levels. A
    // side under 16 pixels keeps 1.
    int levels = 1;
    while (levels < 6 && (std::min(width, height) >> levels) >= 8) ++levels;
    return levels;
}

}  // namespace

double psnrOf(const std::uint8_t* decoded, std::size_t decodedSize,
              const std::vector<std::uint8_t>& samples) {
    // Mismatched sizes or no samples give 0, which fails any positive target in jpxWithin.
    if (decodedSize != samples.size() || samples.empty()) return 0;
    double squares = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double d = static_cast<double>(decoded[i]) - samples[i];
        squares += d * d;
    }
    // Identical samples would divide by zero, so they report a fixed 99.
    if (squares == 0) return 99;
    // Example: every sample off by one gives squares equal to N, so 10·log10(65025) ≈ 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(samples.size()) / squares);
}

std::string encodeJpx(const JpxPicture& picture, double psnr) {
    const int channels = picture.grey ? 1 : 3;
    // The size check guarantees that the plane copy below reads only inside `samples`.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.samples.size() != static_cast<std::size_t>(channels) *
                                      static_cast<std::size_t>(picture.width) *
                                      static_cast<std::size_t>(picture.height))
        return {};
    // Three entries cover RGB; grey uses only the first.
    opj_image_cmptparm_t components[3]{};
    for (int c = 0; c < channels; ++c) {
        components[c].dx = components[c].dy = 1;
        components[c].w = static_cast<OPJ_UINT32>(picture.width);
        components[c].h = static_cast<OPJ_UINT32>(picture.height);
        components[c].prec = 8;
        components[c].sgnd = 0;
    }
    Image image(opj_image_create(static_cast<OPJ_UINT32>(channels), components,
                                 picture.grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
    if (!image) return {};
    image->x0 = image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(picture.width);
    image->y1 = static_cast<OPJ_UINT32>(picture.height);
    const std::size_t pixels =
        static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    // De-interleaves the samples: sample i·channels + c goes to plane c, so pixel 2's green in RGB
    // comes from index 7.
    for (int c = 0; c < channels; ++c) {
        OPJ_INT32* plane = image->comps[c].data;
        for (std::size_t i = 0; i < pixels; ++i)
            plane[i] =
                picture
                    .samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
    }

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    // A single quality layer holds the whole code stream.
    parameters.tcp_numlayers = 1;
    if (psnr > 0) {
        // The 9/7 wavelet: about a tenth smaller than the reversible one at the same PSNR.
        parameters.irreversible = 1;
        parameters.cp_fixed_quality = 1;
        parameters.tcp_distoratio[0] = static_cast<float>(psnr);
    } else {
        // `irreversible` keeps its default here, so the lossless branch uses the reversible
        // wavelet with no rate cap.
        parameters.cp_disto_alloc = 1;
        parameters.tcp_rates[0] = 0;  // every bit kept
    }
    parameters.numresolution = resolutionsFor(picture.width, picture.height);
    // The colour transform applies to RGB only; a single grey plane has nothing to decorrelate.
    parameters.tcp_mct = picture.grey ? 0 : 1;

    Codec codec(opj_create_compress(OPJ_CODEC_JP2));
    if (!codec) return {};
    silence(codec.get());
    if (!opj_setup_encoder(codec.get(), &parameters, image.get())) return {};
    useCores(codec.get());
    Buffer buffer;
    Stream stream = streamOver(buffer, false);
    // Start, encode and end run in this order; if any one fails, the result is an empty string.
    if (!stream || !opj_start_compress(codec.get(), image.get(), stream.get()) ||
        !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get()))
        return {};
    return std::move(buffer.bytes);
}

std::vector<std::uint8_t> decodeJpx(const std::string& jp2, int width, int height, bool grey) {
    // The Buffer holds its own copy of the file, which the read callbacks consume.
    Buffer buffer{jp2, 0};
    Codec codec(opj_create_decompress(OPJ_CODEC_JP2));
    if (!codec) return {};
    silence(codec.get());
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) return {};
    useCores(codec.get());
    Stream stream = streamOver(buffer, true);
    opj_image_t* raw = nullptr;
    if (!stream || !opj_read_header(stream.get(), codec.get(), &raw)) return {};
    // Wrapped as soon as the header is read, so the image is freed if decoding then fails.
    Image image(raw);
    if (!opj_decode(codec.get(), stream.get(), image.get()) ||
        !opj_end_decompress(codec.get(), stream.get()))
        return {};
    const int channels = grey ? 1 : 3;
    // Checking against the caller's kind and size keeps the sample indexing below inside both
    // buffers.
    if (image->numcomps != static_cast<OPJ_UINT32>(channels)) return {};
    for (int c = 0; c < channels; ++c) {
        const opj_image_comp_t& plane = image->comps[c];
        if (plane.w != static_cast<OPJ_UINT32>(width) ||
            plane.h != static_cast<OPJ_UINT32>(height) || plane.prec != 8 || plane.sgnd)
            return {};
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> samples(pixels * static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < pixels; ++i)
            samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<std::uint8_t>(std::clamp(image->comps[c].data[i], 0, 255));
    return samples;
}

std::string jpxWithin(const JpxPicture& picture, double psnr) {
    // OpenJPEG's rate control estimates the error before the last rounding; aimed a little
    // above the mark, most pictures land on it the first time.
    for (const double aim : {psnr + 0.3, psnr + 1.0, psnr + 2.5}) {
        std::string coded = encodeJpx(picture, aim);
        // An encoder failure ends the search at once, with no lossless attempt.
        if (coded.empty()) return {};
        const auto decoded = decodeJpx(coded, picture.width, picture.height, picture.grey);
        if (psnrOf(decoded.data(), decoded.size(), picture.samples) >= psnr) return coded;
    }
    // Rate control misjudges the tiniest pictures (a pixel or two); those are kept whole.
    std::string whole = encodeJpx(picture, 0);
    const auto decoded = decodeJpx(whole, picture.width, picture.height, picture.grey);
    // Even the lossless file is kept only if its decode measures at or above the target; an exact
    // decode scores 99.
    return psnrOf(decoded.data(), decoded.size(), picture.samples) >= psnr ? whole : std::string();
}

}  // namespace vellumfinish
