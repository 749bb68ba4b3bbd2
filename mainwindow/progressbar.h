#pragma once

#include <QProgressBar>
#include <QString>

#include "convert/runner.h"

namespace vc {

// A progress bar that shows a text of its own ("Progress Bar", "Processing: a.djvu") instead
// of a percentage.
class CaptionProgressBar final : public QProgressBar {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CaptionProgressBar)

public:
    explicit CaptionProgressBar(QWidget* parent = nullptr);

    QString text() const override { return m_caption; }
    void setCaption(const QString& caption);

private:
    QString m_caption;
};

// The bar as a conversion run drives it: any value on the 0..100 scale, larger ones shown full.
class ProgressBarView final : public ProgressView {
public:
    explicit ProgressBarView(CaptionProgressBar& bar) : m_bar(bar) {}

    double value() const override { return m_value; }
    void setValue(double value) override;
    QString text() const override { return m_bar.text(); }
    void setText(const QString& text) override { m_bar.setCaption(text); }
    // The detail is the bar's tool tip.
    void setDetail(const QString& detail) override { m_bar.setToolTip(detail); }

private:
    CaptionProgressBar& m_bar;
    double m_value = 0;
};

}  // namespace vc
