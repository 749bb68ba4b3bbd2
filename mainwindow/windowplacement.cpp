/*
 * Turns a window's rectangle into settings text and back, refusing a stored rectangle that is
 * malformed, smaller than the minimum or not wholly on one screen.
 */
#include "mainwindow/windowplacement.h"

#include <QStringList>

namespace vc {

QString PlacementText(const QRect& placement) {
    return QStringLiteral("%1 %2 %3 %4")
        .arg(placement.x())
        .arg(placement.y())
        .arg(placement.width())
        .arg(placement.height());
}

std::optional<QRect> PlacementToRestore(const QString& stored, const QList<QRect>& screens,
                                        const QSize& minimum) {
    // Skipping empty parts lets extra spaces between numbers pass; anything but four whole
    // integers gives nothing.
    const QStringList parts = stored.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4) return std::nullopt;
    int numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts.at(i).toInt(&ok);
        if (!ok) return std::nullopt;
    }
    const QRect placement(numbers[0], numbers[1], numbers[2], numbers[3]);
    if (placement.width() < minimum.width() || placement.height() < minimum.height())
        return std::nullopt;
    // "100 50 800 600" lies on a 1920x1080 screen at 0,0; a rectangle spanning two screens fits
    // neither and is refused.
    for (const QRect& screen : screens)
        if (screen.contains(placement)) return placement;
    return std::nullopt;
}

}  // namespace vc
