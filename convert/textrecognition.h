#pragma once

#include <QString>

namespace vc {

// What a request to read the text of pages without any ("eng+deu", or "auto" for the
// languages installed, most widely used first) comes to on this machine, as the run's
// finishing tool finds Tesseract's language data.
struct TextRecognition {
    QString languages;  // for the tool's --ocr; empty: no page is read
    QString note;       // for the final report when something asked for is missing, else empty
};

// Asks the staged finishing tool `finisher` once, before a run's first file.
TextRecognition TextRecognitionFor(const QString& finisher, const QString& asked);

}  // namespace vc
