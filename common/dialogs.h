#pragma once

#include <QString>
#include <QStringList>

namespace vc {

// Every modal question the program asks goes through this seam: the window uses message
// boxes and file dialogs, the headless program and the tests answer without a person.
class Dialogs {
public:
    // OkOpenFolder: OK, and beside it a button that asks for the folder of the results to be
    // opened (answered OpenFolder).
    enum class Buttons { Ok, YesNo, OkOpenFolder };
    enum class Icon { None, Information, Warning, Question };
    enum class Answer { Ok, Yes, No, OpenFolder };

    struct OpenFilesRequest {
        QString title;
        QString filter;  // "DjVu (*.djvu)|*.djvu|"
        bool multiSelect = true;
    };

    virtual ~Dialogs() = default;

    // An empty title means the application title.
    virtual Answer message(const QString& text, const QString& title = {},
                           Buttons buttons = Buttons::Ok, Icon icon = Icon::None) = 0;

    // The dialog's file-name text: empty when cancelled, one full path for one file, or the
    // folder followed by NUL and each chosen name separated by NUL for several. Throws Fault
    // with FileNameBufferTooSmall when the selection does not fit the file-name buffer.
    virtual QString openFiles(const OpenFilesRequest& request) = 0;

    // The chosen folder, or an empty string when cancelled. The start folder is preselected.
    virtual QString browseFolder(const QString& prompt, const QString& startFolder) = 0;
};

}  // namespace vc
