#pragma once

#include <QString>

class QWidget;

namespace vc {

// The window skin: a Qt style sheet kept in the program folder's "x/o.cjs". It is loaded once,
// tuned by its options and flags, and then applied to a window, whose controls and owned
// dialogs it styles from then on.
class SkinFramework final {
public:
    // Apply option: the skin reaches the window's controls, not only the window itself.
    static constexpr int kApplyToControls = 1;

    // Reads the skin file. Throws Fault when it cannot be read; the previous skin then stays.
    // `variant` names a part of the skin marked "/* variant: <name> */ ... /* end */"; empty
    // takes the whole file.
    void LoadSkin(const QString& path, const QString& variant);
    bool loaded() const { return m_loaded; }

    int applyOptions() const { return m_applyOptions; }
    void setApplyOptions(int options) { m_applyOptions = options; }

    // Message boxes and file dialogs owned by the window take the skin too.
    bool skinDialogs() const { return m_skinDialogs; }
    void setSkinDialogs(bool on) { m_skinDialogs = on; }

    // The window's tool tips take the skin too.
    bool skinToolTips() const { return m_skinToolTips; }
    void setSkinToolTips(bool on) { m_skinToolTips = on; }

    // The rules that applying to the window named `windowName` would set, after the options
    // and flags have had their say.
    QString effectiveStyleSheet(const QString& windowName) const;

    // Applies the loaded skin to `window`. Does nothing before a skin has been loaded.
    void ApplyWindow(QWidget* window) const;

private:
    QString m_sheet;
    bool m_loaded = false;
    int m_applyOptions = 0;
    bool m_skinDialogs = false;
    bool m_skinToolTips = false;
};

// The skin file's path: program folder + "/x/o.cjs".
QString SkinFilePath(const QString& programFolder);

// Gives `window` the skin when the skin file exists beside the program: the window and its
// frames, option buttons, check boxes and labels take the button-face colour, then the skin is
// loaded, set to reach the controls, dialogs and tool tips, and applied. Without the file
// nothing changes. Throws Fault when the file is there but cannot be loaded.
void ApplySkin(QWidget* window, SkinFramework& skin, const QString& programFolder);

// The application title for a product name: words are taken off the end, at least one, until
// the rest is at most 40 characters. A one-word name is its own title.
QString AppTitleFor(const QString& productName);

// Makes AppTitleFor(productName) the title that the desktop shows for the program and that
// message boxes without a caption of their own carry.
void SetAppTitle(const QString& productName);

}  // namespace vc
