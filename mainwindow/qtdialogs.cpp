#include "mainwindow/qtdialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

#include "common/fault.h"

namespace vc {

QString FileNameTextFor(const QStringList& chosenFiles, qsizetype bufferSize) {
    if (chosenFiles.isEmpty()) return {};
    QString text;
    if (chosenFiles.size() == 1) {
        text = QDir::toNativeSeparators(chosenFiles.first());
    } else {
        text = QDir::toNativeSeparators(QFileInfo(chosenFiles.first()).absolutePath());
        for (const QString& file : chosenFiles) text += QChar(u'\0') + QFileInfo(file).fileName();
    }
    if (text.size() > bufferSize)
        throw Fault(QStringLiteral("The file name buffer is too small for the selection"),
                    FaultNumber::FileNameBufferTooSmall);
    return text;
}

QStringList NameFiltersFor(const QString& filter) {
    QStringList out;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        const qsizetype bracket = description.indexOf(QLatin1Char('('));
        if (bracket >= 0) description = description.left(bracket).trimmed();
        QStringList patterns;
        for (const QString& raw : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString pattern = raw.trimmed();
            for (const QString& variant : {pattern, pattern.toLower(), pattern.toUpper()}) {
                if (!variant.isEmpty() && !patterns.contains(variant)) patterns.append(variant);
            }
        }
        if (!patterns.isEmpty())
            out.append(description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + u')');
    }
    return out;
}

QString DisplayText(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

namespace {

// The room a box may take: the available part of the screen its owner is on (or the primary
// screen), less a margin for the window frame and the desktop's panels.
QSize roomOnScreen(const QWidget* owner) {
    const QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return {800, 600};
    const QSize available = screen->availableGeometry().size();
    return {available.width() * 9 / 10, available.height() * 8 / 10};
}

// A text taller or wider than the room a box has goes into a scrolling area in the box's own
// place for it, so that the box and its buttons stay on the screen however long the report.
// Called once the box is complete: the box lays itself out again whenever its icon changes.
void fitTextToScreen(QMessageBox& box, const QWidget* owner) {
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (label == nullptr || grid == nullptr) return;
    const int at = grid->indexOf(label);
    if (at < 0) return;

    const QSize room = roomOnScreen(owner);
    // Room for the icon, the buttons and the box's margins around the text.
    const int textWidth = std::min(room.width() - 120, 700);
    const int textHeight = room.height() - 120;
    label->setWordWrap(false);
    const QSize natural = label->sizeHint();
    if (natural.width() <= textWidth && natural.height() <= textHeight) return;

    int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
    grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
    grid->removeWidget(label);
    auto* scroll = new QScrollArea(&box);
    scroll->setObjectName(QStringLiteral("vc_msgbox_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(label);
    // The box wraps its text at word boundaries; as much of the wrapped text shows as fits.
    label->setWordWrap(true);
    const int bar = scroll->verticalScrollBar()->sizeHint().width();
    const int width = std::min(natural.width() + bar + 4, textWidth);
    scroll->setMinimumSize(width, std::min(label->heightForWidth(width - bar - 4) + 4, textHeight));
    grid->addWidget(scroll, row, column, rowSpan, columnSpan);
}

}  // namespace

Dialogs::Answer QtDialogs::message(const QString& text, const QString& title, Buttons buttons,
                                   Icon icon) {
    QMessageBox box(m_owner);
    box.setWindowTitle(title.isEmpty() ? QGuiApplication::applicationDisplayName() : title);
    box.setTextFormat(Qt::PlainText);
    // A report may name many files: let the user select and copy its text.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.setText(DisplayText(text));
    switch (icon) {
        case Icon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case Icon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case Icon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case Icon::Question:
            box.setIcon(QMessageBox::Question);
            break;
    }
    if (buttons == Buttons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        fitTextToScreen(box, m_owner);
        return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    QPushButton* openFolder = nullptr;
    if (buttons == Buttons::OkOpenFolder) {
        openFolder = box.addButton(QStringLiteral("Open Folder"), QMessageBox::ActionRole);
        openFolder->setObjectName(QStringLiteral("vc_open_folder"));
    }
    fitTextToScreen(box, m_owner);
    box.exec();
    return openFolder != nullptr && box.clickedButton() == openFolder ? Answer::OpenFolder
                                                                      : Answer::Ok;
}

QString QtDialogs::openFiles(const OpenFilesRequest& request) {
    QFileDialog dialog(m_owner, request.title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles
                                           : QFileDialog::ExistingFile);
    const QStringList filters = NameFiltersFor(request.filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted) return {};
    return FileNameTextFor(dialog.selectedFiles());
}

QString QtDialogs::browseFolder(const QString& prompt, const QString& startFolder) {
    QFileDialog dialog(m_owner, prompt);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    // Open at the start folder's parent with the start folder selected; a folder that is gone
    // leaves the dialog at its default place.
    const QString start = QDir::cleanPath(startFolder);
    const QFileInfo info(start);
    if (!startFolder.isEmpty() && info.isDir()) {
        if (info.isRoot()) {
            dialog.setDirectory(start);
        } else {
            dialog.setDirectory(info.absolutePath());
            dialog.selectFile(info.fileName());
        }
    }
    if (dialog.exec() != QDialog::Accepted) return {};
    const QString chosen = dialog.selectedFiles().value(0);
    if (chosen.isEmpty()) return {};
    // No trailing separator, except for the root itself.
    return QDir::toNativeSeparators(QDir::cleanPath(chosen));
}

}  // namespace vc
