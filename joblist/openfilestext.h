#pragma once

#include <QString>
#include <QStringList>

#include "common/paths.h"

namespace vc {

// The paths named by the open-file dialog's file-name text. Empty text (cancelled) names none;
// text without NUL is one chosen file, taken exactly as given; otherwise the text is the folder,
// then NUL and each chosen name, and every name is joined to the folder (collapsing the doubled
// separator of a root folder), in the dialog's order. Empty names (a trailing NUL) are ignored.
QStringList OpenFilesTextToPaths(const QString& text, PathStyle style = nativeStyle());

}  // namespace vc
