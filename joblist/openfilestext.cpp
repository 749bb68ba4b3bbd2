#include "joblist/openfilestext.h"

namespace vc {

QStringList OpenFilesTextToPaths(const QString& text, PathStyle style) {
    if (text.isEmpty()) return {};
    const QStringList parts = text.split(QChar(u'\0'));
    if (parts.size() == 1) return parts;
    const QString& folder = parts.front();
    QStringList paths;
    paths.reserve(parts.size() - 1);
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // A stray terminator (folder NUL name NUL) names no file; it would otherwise add the
        // folder itself as a job.
        if (parts[i].isEmpty()) continue;
        paths.append(JoinPath(folder, parts[i], style));
    }
    return paths;
}

}  // namespace vc
