// The job list's context menu: reading the text of pages that have none, and in which
// languages. The choice is stored at once under "OcrLanguages" (empty: off).
#include <QAction>
#include <QMenu>
#include <QTreeView>

#include "common/fault.h"
#include "convert/textrecognition.h"
#include "mainwindow/form1.h"
#include "mainwindow/settingsstore.h"

namespace vc {

namespace {

const QString kOcrKey = QStringLiteral("OcrLanguages");

}  // namespace

QString Form1::ocrLanguages() {
    try {
        const QString stored = m_services.settings.read(kOcrKey).trimmed();
        // An edited settings file with anything else in it asks for nothing.
        return IsLanguageRequest(stored) ? stored : QString();
    } catch (const Fault&) {
        return {};
    }
}

QMenu* Form1::ListView1_ContextMenu() {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString stored = ocrLanguages();

    QAction* recognise = menu->addAction(QStringLiteral("Recognise text in pages without it"));
    recognise->setCheckable(true);
    recognise->setChecked(!stored.isEmpty());
    connect(recognise, &QAction::toggled, this, [this](bool on) {
        storeSetting("ListView1_ContextMenu", kOcrKey, on ? QStringLiteral("auto") : QString());
    });

    // The languages beside it: "auto" (the installed ones most widely used, at most three),
    // or the user's own choice of them.
    QMenu* languages = menu->addMenu(
        QStringLiteral("Languages: %1").arg(stored.isEmpty() ? QStringLiteral("auto") : stored));
    QAction* automatic = languages->addAction(QStringLiteral("auto"));
    automatic->setCheckable(true);
    automatic->setChecked(stored.isEmpty() || stored == QStringLiteral("auto"));
    connect(automatic, &QAction::triggered, this,
            [this] { storeSetting("ListView1_ContextMenu", kOcrKey, QStringLiteral("auto")); });
    const QStringList installed = InstalledOcrLanguages();
    if (installed.isEmpty()) {
        languages->addAction(QStringLiteral("No language data installed (tesseract-ocr-eng)"))
            ->setEnabled(false);
    } else {
        languages->addSeparator();
    }
    const QStringList chosen = stored.split(QLatin1Char('+'), Qt::SkipEmptyParts);
    for (const QString& language : installed) {
        QAction* item = languages->addAction(language);
        item->setCheckable(true);
        item->setChecked(chosen.contains(language));
        connect(item, &QAction::triggered, this, [this, language] {
            storeSetting("ListView1_ContextMenu", kOcrKey,
                         ToggledLanguage(ocrLanguages(), language));
        });
    }
    return menu;
}

}  // namespace vc
