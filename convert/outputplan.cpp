/*
 * Decides the PDF name for each source of a batch. PlanOutputPaths first computes each source's
 * natural name, putting every natural name and every source into a taken set and noting the first
 * index that claims each natural name. A second pass keeps a natural name only for that first
 * claimant, when no source bears it and no one has it yet, and otherwise appends the smallest free
 * number. FitFileName shortens a name in its file-system bytes without splitting a character.
 */
#include "convert/outputplan.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <algorithm>

#include "common/paths.h"
#include "convert/conversionrun.h"

namespace vc {

namespace {

// `path` with " (n)" before its ".pdf".
QString numbered(const QString& path, int n) {
    // Expects a path ending ".pdf", as OutputPathFor makes: "a.pdf" with 2 gives "a (2).pdf".
    return path.left(path.size() - 4) + QStringLiteral(" (%1)").arg(n) + path.right(4);
}

}  // namespace

QString OutputPathFor(const QString& source, const OutputChoice& choice) {
    const QString name = StripExtension(FileNameOf(source)) + QStringLiteral(".pdf");
    if (choice.toFolder && !choice.besideSource) return JoinPath(choice.folder, name);
    return JoinPath(FolderOf(source), name);
}

QStringList PlanOutputPaths(const QStringList& sources, const OutputChoice& choice) {
    const QSet<QString> sourceSet(sources.cbegin(), sources.cend());
    QSet<QString> taken = sourceSet;
    QStringList natural;
    natural.reserve(sources.size());
    QHash<QString, qsizetype> firstWithNatural;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        natural << OutputPathFor(sources.at(i), choice);
        taken.insert(natural.back());
        firstWithNatural.insert(natural.back(),
                                std::min(i, firstWithNatural.value(natural.back(), i)));
    }
    QHash<QString, QString> outputOf;  // source -> its planned path
    QHash<QString, QString> sourceOf;  // planned path -> the source that has it
    QStringList plan;
    plan.reserve(sources.size());
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const QString& source = sources.at(i);
        // A repeated source reuses its first path instead of being numbered again.
        if (const auto known = outputOf.constFind(source); known != outputOf.cend()) {
            plan << *known;
            continue;
        }
        QString path = natural.at(i);
        // For example, "x/a.doc" and "y/a.doc" sent to folder "out" both map to "out/a.pdf". Index
        // 0 keeps it, and index 1 gets "out/a (2).pdf", or "(3)" when "(2)" is taken.
        const bool free =
            path == source || (!sourceOf.contains(path) && !sourceSet.contains(path) &&
                               firstWithNatural.value(path) == i);
        if (!free) {
            int n = 2;
            while (taken.contains(numbered(path, n))) ++n;
            path = numbered(path, n);
            // Numbered names join the taken set, so a later collision skips them.
            taken.insert(path);
        }
        outputOf.insert(source, path);
        sourceOf.insert(path, source);
        plan << path;
    }
    return plan;
}

QString FitFileName(const QString& name, int maxBytes) {
    QByteArray bytes = QFile::encodeName(name);
    if (bytes.size() <= maxBytes) return name;
    bytes.truncate(maxBytes);
    // Drop a character cut in the middle: its continuation bytes and the byte that led them.
    qsizetype end = bytes.size();
    while (end > 0 && (static_cast<unsigned char>(bytes.at(end - 1)) & 0xC0) == 0x80) --end;
    if (end > 0 && static_cast<unsigned char>(bytes.at(end - 1)) >= 0xC0) {
        const auto lead = static_cast<unsigned char>(bytes.at(end - 1));
        const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (bytes.size() - (end - 1) < length) bytes.truncate(end - 1);
    }
    return QFile::decodeName(bytes);
}

}  // namespace vc
