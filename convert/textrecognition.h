#pragma once

#include <QString>
#include <QStringList>

namespace vc {

// What a request to read the text of pages without any ("eng+deu", or "auto" for the
// languages installed, most widely used first) comes to on this machine.
struct TextRecognition {
    QString languages;  // for the finishing tool's --ocr; empty: no page is read
    QString note;       // for the final report when something asked for is missing, else empty
};

// Worked out once, before a run's first file.
TextRecognition TextRecognitionFor(const QString& asked);

// True when `asked` is "auto" or languages joined by '+' ("eng+chi_sim").
bool IsLanguageRequest(const QString& asked);

// The languages installed on this machine, most widely used first.
QStringList InstalledOcrLanguages();

// `asked` with `language` added or taken away ("eng" + "deu" is "eng+deu"); "auto" stands
// for no choice of one's own, and a request left without any language becomes "auto".
QString ToggledLanguage(const QString& asked, const QString& language);

}  // namespace vc
