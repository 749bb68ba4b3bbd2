/*
 * Shows a run's fractional progress as the bar's whole-number position, while its text stays a
 * caption.
 */
#include "mainwindow/progressbar.h"

#include <algorithm>
#include <cmath>

namespace vc {

CaptionProgressBar::CaptionProgressBar(QWidget* parent)
    : QProgressBar(parent), m_caption(QStringLiteral("Progress Bar")) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
}

void CaptionProgressBar::setCaption(const QString& caption) {
    if (caption == m_caption) return;
    m_caption = caption;
    update();
}

// value() returns the raw value; the bar shows it rounded and clamped: 42.6 shows 43, 130 shows
// 100, NaN shows 0.
void ProgressBarView::setValue(double value) {
    m_value = value;
    const double shown = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 100.0);
    m_bar.setValue(static_cast<int>(std::lround(shown)));
}

}  // namespace vc
