#pragma once

#include <array>

namespace vc {

// The tools a run writes out before its first job (the decoder, the PDF maker, the tool that
// carries the DjVu's text, outline, links and metadata into the PDF, and the text recognition
// module that tool loads from beside itself when asked to read text): the resource each one is
// carried in and the name it gets in the run's staging folder. Staging and clean-up both read this
// table.
struct ToolEntry {
    const char* resource;
    const char* stagedName;
};

#ifdef Q_OS_WIN
inline constexpr std::array<ToolEntry, 4> kToolTable{{
    {":/tools/DjVuConvert", "DjVuConvert.exe"},
    {":/tools/tiff2pdf", "tiff2pdf.exe"},
    {":/tools/VellumFinish", "VellumFinish.exe"},
    {":/tools/VellumFinishOcr.so", "VellumFinishOcr.dll"},
}};
#else
inline constexpr std::array<ToolEntry, 4> kToolTable{{
    {":/tools/DjVuConvert", "DjVuConvert"},
    {":/tools/tiff2pdf", "tiff2pdf"},
    {":/tools/VellumFinish", "VellumFinish"},
    {":/tools/VellumFinishOcr.so", "VellumFinishOcr.so"},
}};
#endif

inline constexpr const char* kDecoderName = kToolTable[0].stagedName;
inline constexpr const char* kPdfMakerName = kToolTable[1].stagedName;
inline constexpr const char* kFinisherName = kToolTable[2].stagedName;

}  // namespace vc
