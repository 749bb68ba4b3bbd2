#pragma once

#include <QString>
#include <QStringList>

namespace vc {

struct OutputChoice;

// Where the PDF of `source` goes by the choice alone: the chosen folder, or the source's own
// folder (also when neither choice is made), and the source's name with ".pdf".
QString OutputPathFor(const QString& source, const OutputChoice& choice);

// The output path of every job of `sources`, in list order. A source listed again keeps its
// first path. A different source whose name is already taken (by the PDF of a source earlier
// in the list, by the name any source of the run would get by the choice alone, or by a source
// of the run itself) gets " (n)" before ".pdf", with the smallest n whose name nobody takes, so
// no converted document replaces another of the same run or one of its sources. A path equal
// to its own source is kept; the job refuses to write it.
QStringList PlanOutputPaths(const QStringList& sources, const OutputChoice& choice);

// `name` cut, at a character boundary, to at most `maxBytes` bytes of its file-system form.
QString FitFileName(const QString& name, int maxBytes);

}  // namespace vc
