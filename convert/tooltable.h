#pragma once

#include <array>

namespace vc {

// The tools a run writes out before its first job: the resource each one is carried in and
// the name it gets in the run's staging folder. Staging and clean-up both read this table.
struct ToolEntry {
    const char* resource;
    const char* stagedName;
};

#ifdef Q_OS_WIN
inline constexpr std::array<ToolEntry, 2> kToolTable{{
    {":/tools/DjVuConvert", "DjVuConvert.exe"},
    {":/tools/tiff2pdf", "tiff2pdf.exe"},
}};
#else
inline constexpr std::array<ToolEntry, 2> kToolTable{{
    {":/tools/DjVuConvert", "DjVuConvert"},
    {":/tools/tiff2pdf", "tiff2pdf"},
}};
#endif

inline constexpr const char* kDecoderName = kToolTable[0].stagedName;
inline constexpr const char* kPdfMakerName = kToolTable[1].stagedName;

}  // namespace vc
