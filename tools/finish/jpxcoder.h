#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// JPEG 2000 for the background pictures of compound pages. A DjVu background is a wavelet
// picture already (IW44), and a wavelet coder keeps it at the same faithfulness in a third to
// a half of a JPEG's bytes: soft gradients and paper texture are what a block transform codes
// worst. The JP2 file goes into the PDF as it is, under /JPXDecode: readers warn of a bare
// codestream.
namespace vellumfinish {

// `samples` are 8-bit rows, one channel (grey) or three (RGB), `width` x `height`.
struct JpxPicture {
    const std::vector<std::uint8_t>& samples;
    int width = 0;
    int height = 0;
    bool grey = false;
};

// The picture coded to about `psnr` dB from `samples` (OpenJPEG's rate control aims at it),
// or losslessly when `psnr` is 0. Empty when OpenJPEG refuses it.
std::string encodeJpx(const JpxPicture& picture, double psnr);

// The JP2 file's samples, in the order of JpxPicture; empty when it does not decode to a
// picture of that size and kind.
std::vector<std::uint8_t> decodeJpx(const std::string& jp2, int width, int height, bool grey);

// PSNR in dB of `decoded` against `samples`: 0 when they differ in size, 99 when identical.
double psnrOf(const std::uint8_t* decoded, std::size_t decodedSize,
              const std::vector<std::uint8_t>& samples);

// The smallest JP2 file found that decodes within `psnr` dB of the picture (aimed a little
// above it, then higher if the decoded picture falls short, at last losslessly); empty when
// none does.
std::string jpxWithin(const JpxPicture& picture, double psnr);

}  // namespace vellumfinish
