#include "convert/textrecognition.h"

#include <QProcess>

namespace vc {

namespace {

// The tool lists a folder and answers; anything slower has gone wrong.
constexpr int kAnswerMs = 10000;

}  // namespace

TextRecognition TextRecognitionFor(const QString& finisher, const QString& asked) {
    TextRecognition out;
    if (asked.trimmed().isEmpty()) return out;
    QProcess tool;
    tool.start(finisher, {QStringLiteral("--ocr-languages"), asked.trimmed()});
    if (!tool.waitForFinished(kAnswerMs) || tool.exitStatus() != QProcess::NormalExit) {
        tool.kill();
        tool.waitForFinished(1000);
        out.note = QStringLiteral("Text recognition is off: the finishing tool did not answer.");
        return out;
    }
    const QString said = QString::fromUtf8(tool.readAllStandardError()).trimmed();
    // "VellumFinish: <reason>; usage: ..." on its last line.
    const QString reason = said.section(QLatin1Char('\n'), -1)
                               .section(QStringLiteral(": "), 1)
                               .section(QStringLiteral("; usage:"), 0, 0);
    if (tool.exitCode() != 0) {
        out.note = QStringLiteral("Text recognition is off: %1").arg(reason);
        return out;
    }
    out.languages = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    if (out.languages.isEmpty()) {
        out.note = QStringLiteral("Text recognition is off: %1")
                       .arg(reason.isEmpty() ? QStringLiteral("no language data is installed "
                                                              "(install: tesseract-ocr-eng)")
                                             : reason);
    } else if (!reason.isEmpty()) {
        out.note = QStringLiteral("Text recognised in %1 only: %2").arg(out.languages, reason);
    }
    return out;
}

}  // namespace vc
