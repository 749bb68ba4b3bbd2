/*
 * Reads what a tool wrote to its standard-error file. Only the file's last bytes are scanned, and
 * each line is classified with the toolcontract parsers as a lost-pages report, a progress report
 * or plain text.
 */
#include "convert/toolmessage.h"

#include <QByteArray>
#include <QFile>
#include <QList>

namespace vc {

namespace {

// The whole lines among the last `tail` bytes of the file, trimmed, empty ones left out.
QList<QByteArray> tailLines(const QString& path, qint64 tail) {
    QList<QByteArray> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return lines;
    // When only the tail is read, its first piece most likely begins partway through a line, so it
    // is dropped.
    const bool cut = file.size() > tail;
    if (cut && !file.seek(file.size() - tail)) return lines;
    const QList<QByteArray> raw = file.read(tail).split('\n');
    for (qsizetype i = cut ? 1 : 0; i < raw.size(); ++i) {  // the first began before the tail
        const QByteArray text = raw.at(i).trimmed();
        if (!text.isEmpty()) lines << text;
    }
    return lines;
}

std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

}  // namespace

ToolMessage ReadToolMessage(const QString& stderrPath, const char* tool) {
    ToolMessage message;
    const QByteArray prefix = QByteArray(tool) + ": ";
    // Each plain line overwrites the reason, so the last one wins. Lost-pages lines add up across
    // the whole tail.
    for (QByteArray text : tailLines(stderrPath, 64 * 1024)) {
        if (const auto pages = toolcontract::lostPagesOf(view(text))) {
            message.lostPages.insert(pages->begin(), pages->end());
            message.namedLostPages = true;
            continue;
        }
        if (toolcontract::progressOf(view(text))) continue;
        // A line such as "<tool>: cannot open" keeps only "cannot open".
        if (text.startsWith(prefix)) text = text.mid(prefix.size());
        message.reason = QString::fromUtf8(text);
    }
    return message;
}

std::optional<toolcontract::Progress> NewestProgress(const QString& stderrPath) {
    // A progress line is short; the last few of them fit in this tail.
    const QList<QByteArray> lines = tailLines(stderrPath, 4096);
    // Searches from the end, so the most recent progress line is returned.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (auto progress = toolcontract::progressOf(view(*it))) return progress;
    return std::nullopt;
}

QString ProgressText(const toolcontract::Progress& progress) {
    QString text = QStringLiteral("page %1 of %2").arg(progress.page).arg(progress.count);
    if (!progress.activity.empty())
        text += QStringLiteral(", ") + QString::fromStdString(progress.activity);
    return text;
}

}  // namespace vc
