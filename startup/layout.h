#pragma once

#include <QSize>
#include <QString>

class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeView;
class QWidget;

namespace vc {

// The controls of the main window, each named as the window's handlers address it.
struct Form1Controls {
    QGroupBox* Frame5 = nullptr;
    QGroupBox* Frame3 = nullptr;
    QLineEdit* Text1 = nullptr;
    QPushButton* PushButton9 = nullptr;
    QRadioButton* Option2 = nullptr;
    QRadioButton* Option1 = nullptr;
    QTreeView* ListView1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* PushButton1 = nullptr;
    QPushButton* PushButton4 = nullptr;
    QPushButton* PushButton2 = nullptr;
    QPushButton* PushButton6 = nullptr;
    QPushButton* PushButton7 = nullptr;
};

inline constexpr const char* kListView1ToolTip =
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
    "window to reveal full names.";

// The designed client area of the main window, in pixels at 96 dpi (8040 x 6675 twips).
QSize Form1ClientSize();

// Pixels at 96 dpi for a length in twips.
int TwipsToPixels(int twips);

// Creates the window's controls on `form` with their names, captions, tool tip and tab order,
// and places them for the designed client size. `progressBar` is the caller's bar widget; it
// becomes ProgressBar1. The job list has no model and no column yet.
Form1Controls BuildForm1Controls(QWidget* form, QProgressBar* progressBar);

// Places the controls for a client area of `size`. At the designed size every control stands
// exactly where the layout table puts it; extra width widens the full-width controls, the
// folder box and both halves of the button rows, and extra height goes to the job list, the
// controls below it moving down. Sizes below the designed one are treated as the designed one.
void ArrangeForm1(const Form1Controls& controls, QSize size);

// The family for the captions: Arial where installed, else its metric twin Liberation Sans.
QString CaptionFontFamily();

}  // namespace vc
