#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "common/dialogs.h"

namespace vc {

// The most file-name text the open-file dialog hands back, in characters; a larger selection
// fails with FileNameBufferTooSmall, as a fixed file-name buffer would.
inline constexpr qsizetype kFileNameBufferSize = 32 * 1024;

// The dialog's file-name text for the chosen files: the one path, or the folder followed by
// NUL and each name (all chosen files share one folder). Throws Fault with
// FileNameBufferTooSmall when the text exceeds `bufferSize` characters.
QString FileNameTextFor(const QStringList& chosenFiles, qsizetype bufferSize = kFileNameBufferSize);

// Qt name filters for a "Description (*.ext)|*.ext|..." filter. Each pattern is offered in
// lower and upper case too, since file names on this platform keep their letter case.
QStringList NameFiltersFor(const QString& filter);

// The message text as the box shows it: bare carriage returns become line breaks.
QString DisplayText(const QString& text);

// The real dialogs: message boxes and Qt's own file dialogs, owned by the main window.
class QtDialogs final : public Dialogs {
public:
    explicit QtDialogs(QWidget* owner = nullptr) : m_owner(owner) {}
    void setOwner(QWidget* owner) { m_owner = owner; }

    Answer message(const QString& text, const QString& title, Buttons buttons, Icon icon) override;
    QString openFiles(const OpenFilesRequest& request) override;
    QString browseFolder(const QString& prompt, const QString& startFolder) override;

private:
    QPointer<QWidget> m_owner;
};

}  // namespace vc
