#pragma once

#include <QString>

namespace vc {

// The number of pages (image directories) of the classic TIFF at `path`, as the decoder writes
// it; -1 when the file cannot be read as one. Reads only the directory chain, never the images,
// and stops at a chain that loops or runs past the file.
int CountTiffPages(const QString& path);

}  // namespace vc
