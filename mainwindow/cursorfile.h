#pragma once

#include <QCursor>
#include <QString>

namespace vc {

// Reads a Windows cursor (.cur) or icon (.ico) file as a mouse cursor: the first image of the
// file, with the cursor's own hot spot (an icon's hot spot is its centre). Throws Fault when
// the file cannot be read or holds no picture.
QCursor LoadCursorFile(const QString& path);

}  // namespace vc
