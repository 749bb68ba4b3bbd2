#pragma once

#include <array>

namespace vc {

// The tools a run writes out before its first job (the decoder, the PDF maker, and the tool
// that carries the DjVu's text, outline, links and metadata into the PDF): the resource each one is
// carried in and the name it gets in the run's staging folder. Staging and clean-up both read this
// table.
struct ToolEntry {
    const char* resource;
    const char* stagedName;
};

#ifdef Q_OS_WIN
inline constexpr std::array<ToolEntry, 3> kToolTable{{
    {":/tools/DjVuConvert", "DjVuConvert.exe"},
    {":/tools/tiff2pdf", "tiff2pdf.exe"},
    {":/tools/VellumFinish", "VellumFinish.exe"},
}};
#else
inline constexpr std::array<ToolEntry, 3> kToolTable{{
    {":/tools/DjVuConvert", "DjVuConvert"},
    {":/tools/tiff2pdf", "tiff2pdf"},
    {":/tools/VellumFinish", "VellumFinish"},
}};
#endif

inline constexpr const char* kDecoderName = kToolTable[0].stagedName;
inline constexpr const char* kPdfMakerName = kToolTable[1].stagedName;
inline constexpr const char* kFinisherName = kToolTable[2].stagedName;

}  // namespace vc
