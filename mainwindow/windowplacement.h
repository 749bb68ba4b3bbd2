#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

namespace vc {

// The window's place and size as stored in the settings: "X Y WIDTH HEIGHT", the position of
// its frame and the size of its inside, in the desktop's pixels.
QString PlacementText(const QRect& placement);

// The stored placement to restore, when it reads as one, is at least `minimum` in size and
// lies wholly on one of the `screens`; nothing otherwise (a screen that was unplugged, a
// resolution made smaller, text that is not a placement).
std::optional<QRect> PlacementToRestore(const QString& stored, const QList<QRect>& screens,
                                        const QSize& minimum);

}  // namespace vc
