/*
 * Works out what a text recognition request means on this machine and edits such requests. The
 * language choosing is done by ocrlanguages, against the languages installed in its data folder,
 * and each result is turned into a language list and a note for the report.
 */
#include "convert/textrecognition.h"

#include "tools/common/ocrlanguages.h"

namespace vc {

namespace {

QStringList listOf(const std::vector<std::string>& names) {
    QStringList out;
    for (const std::string& name : names) out << QString::fromStdString(name);
    return out;
}

}  // namespace

TextRecognition TextRecognitionFor(const QString& asked) {
    TextRecognition out;
    // A blank request asks for nothing, so both fields stay empty and no note is made.
    if (asked.trimmed().isEmpty()) return out;
    const ocrlanguages::Choice choice = ocrlanguages::choose(
        asked.trimmed().toStdString(), ocrlanguages::installed(ocrlanguages::dataFolder()));
    out.languages = QString::fromStdString(choice.languages);
    const QString missing = QString::fromStdString(ocrlanguages::missingMessage(choice.missing));
    // Only one note is kept. A problem with the request wins; then no usable language; then a
    // partial match.
    if (!choice.problem.empty()) {
        out.note = QStringLiteral("Text recognition is off: %1")
                       .arg(QString::fromStdString(choice.problem));
    } else if (out.languages.isEmpty()) {
        out.note = QStringLiteral("Text recognition is off: %1")
                       .arg(choice.missing.empty() ? QStringLiteral("no language data is installed "
                                                                    "(install: tesseract-ocr-eng)")
                                                   : missing);
    } else if (!choice.missing.empty()) {
        out.note = QStringLiteral("Text recognised in %1 only: %2").arg(out.languages, missing);
    }
    return out;
}

bool IsLanguageRequest(const QString& asked) {
    // Checked against an empty installed list, so only the form of the request counts, not what is
    // installed.
    return !asked.isEmpty() && ocrlanguages::choose(asked.toStdString(), {}).problem.empty();
}

QStringList InstalledOcrLanguages() {
    return listOf(ocrlanguages::installed(ocrlanguages::dataFolder()));
}

QString ToggledLanguage(const QString& asked, const QString& language) {
    // "eng+deu" toggling "deu" gives "eng". "eng" toggling "eng" gives "auto". "auto" toggling
    // "eng" gives "eng".
    QStringList chosen = asked == QStringLiteral("auto") || asked.isEmpty()
                             ? QStringList()
                             : asked.split(QLatin1Char('+'), Qt::SkipEmptyParts);
    if (chosen.contains(language))
        chosen.removeAll(language);
    else
        chosen << language;
    return chosen.isEmpty() ? QStringLiteral("auto") : chosen.join(QLatin1Char('+'));
}

}  // namespace vc
