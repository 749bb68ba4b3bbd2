#include "startup/layout.h"

#include <QFont>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QWidget>
#include <algorithm>
#include <array>

namespace vc {

namespace {

constexpr int kTwipsPerPixel = 15;
constexpr int kClientWidthTwips = 8040;
constexpr int kClientHeightTwips = 6675;

// How a control follows a window larger than designed, left to right.
enum class Across {
    Keep,       // stays where it is, as wide as designed
    Stretch,    // takes all the extra width
    LeftHalf,   // left half of a row of two
    RightHalf,  // right half of a row of two
    Follow,     // moves right with the right edge
};

struct Placement {
    const char* name;
    int left, top, width, height;  // twips, relative to the container
    Across across;
};

// The window definition in declaration order. Frame3, Option1 and Option2 lie in Frame5;
// Text1 and PushButton9 lie in Frame3; everything else lies on the form.
constexpr std::array<Placement, 13> kPlacements{{
    {"Frame5", 120, 3700, 7800, 1815, Across::Stretch},
    {"Frame3", 480, 510, 6840, 810, Across::Stretch},
    {"Text1", 240, 300, 5670, 345, Across::Stretch},
    {"PushButton9", 6000, 300, 600, 345, Across::Follow},
    {"Option2", 240, 1410, 3615, 255, Across::Keep},
    {"Option1", 240, 300, 3615, 255, Across::Keep},
    {"ListView1", 120, 120, 7800, 2535, Across::Stretch},
    {"ProgressBar1", 120, 6160, 7800, 405, Across::Stretch},
    {"PushButton1", 120, 2750, 3840, 405, Across::LeftHalf},
    {"PushButton4", 4080, 2750, 3840, 405, Across::RightHalf},
    {"PushButton2", 120, 5640, 7800, 405, Across::Stretch},
    {"PushButton6", 120, 3260, 3840, 405, Across::LeftHalf},
    {"PushButton7", 4080, 3260, 3840, 405, Across::RightHalf},
}};

constexpr const char* kListName = "ListView1";

const Placement& placementOf(const char* name) {
    return *std::find_if(kPlacements.begin(), kPlacements.end(),
                         [name](const Placement& p) { return qstrcmp(p.name, name) == 0; });
}

QRect geometryFor(const Placement& p, int extraWidth, int extraHeight, bool onForm) {
    int left = TwipsToPixels(p.left);
    int width = TwipsToPixels(p.width);
    int top = TwipsToPixels(p.top);
    int height = TwipsToPixels(p.height);

    // The rows of two share the width of the full-width controls, with the designed gap.
    const Placement& list = placementOf(kListName);
    const int fullLeft = TwipsToPixels(list.left);
    const int fullWidth = TwipsToPixels(list.width) + extraWidth;
    const int gap = TwipsToPixels(4080 - 120 - 3840);
    const int leftHalf = (fullWidth - gap) / 2;
    switch (p.across) {
        case Across::Keep:
            break;
        case Across::Stretch:
            width += extraWidth;
            break;
        case Across::LeftHalf:
            left = fullLeft;
            width = leftHalf;
            break;
        case Across::RightHalf:
            left = fullLeft + leftHalf + gap;
            width = fullWidth - leftHalf - gap;
            break;
        case Across::Follow:
            left += extraWidth;
            break;
    }

    if (onForm) {
        const int listBottomTwips = list.top + list.height;
        if (qstrcmp(p.name, kListName) == 0) {
            height += extraHeight;
        } else if (p.top >= listBottomTwips) {
            top += extraHeight;
        }
    }
    return {left, top, width, height};
}

}  // namespace

QSize Form1ClientSize() {
    return {TwipsToPixels(kClientWidthTwips), TwipsToPixels(kClientHeightTwips)};
}

int TwipsToPixels(int twips) {
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}

QString CaptionFontFamily() {
    const QStringList families = QFontDatabase::families();
    for (const QString& family : families) {
        if (family.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0) return family;
    }
    return QStringLiteral("Liberation Sans");
}

Form1Controls BuildForm1Controls(QWidget* form, QProgressBar* progressBar) {
    QFont font(CaptionFontFamily());
    font.setPointSize(9);
    form->setFont(font);

    Form1Controls c;
    c.Frame5 = new QGroupBox(QStringLiteral("Save Option"), form);
    c.Frame3 = new QGroupBox(c.Frame5);
    c.Text1 = new QLineEdit(c.Frame3);
    c.PushButton9 = new QPushButton(QStringLiteral("..."), c.Frame3);
    c.Option2 =
        new QRadioButton(QStringLiteral("Save results in folder of original file"), c.Frame5);
    c.Option1 = new QRadioButton(QStringLiteral("Save results to this folder:"), c.Frame5);
    c.ListView1 = new QTreeView(form);
    c.ProgressBar1 = progressBar;
    c.ProgressBar1->setParent(form);
    c.PushButton1 = new QPushButton(QStringLiteral("Add DjVu File(s)"), form);
    c.PushButton4 = new QPushButton(QStringLiteral("Add All DjVu File(s) In Folder"), form);
    c.PushButton2 = new QPushButton(QStringLiteral("Start Converting"), form);
    c.PushButton6 = new QPushButton(QStringLiteral("Clear List"), form);
    c.PushButton7 = new QPushButton(QStringLiteral("Load Sample/Example Files"), form);

    const std::array<std::pair<QWidget*, const char*>, 13> named{{
        {c.Frame5, "Frame5"},
        {c.Frame3, "Frame3"},
        {c.Text1, "Text1"},
        {c.PushButton9, "PushButton9"},
        {c.Option2, "Option2"},
        {c.Option1, "Option1"},
        {c.ListView1, "ListView1"},
        {c.ProgressBar1, "ProgressBar1"},
        {c.PushButton1, "PushButton1"},
        {c.PushButton4, "PushButton4"},
        {c.PushButton2, "PushButton2"},
        {c.PushButton6, "PushButton6"},
        {c.PushButton7, "PushButton7"},
    }};
    for (const auto& [widget, name] : named) widget->setObjectName(QString::fromLatin1(name));

    // The job list: one column in report view, one entry selected at a time.
    c.ListView1->setRootIsDecorated(false);
    c.ListView1->setItemsExpandable(false);
    c.ListView1->setUniformRowHeights(true);
    c.ListView1->setAllColumnsShowFocus(true);
    c.ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    c.ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    c.ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    c.ListView1->setTextElideMode(Qt::ElideNone);
    c.ListView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    c.ListView1->header()->setStretchLastSection(false);
    c.ListView1->setToolTip(QString::fromLatin1(kListView1ToolTip));

    c.ProgressBar1->setRange(0, 100);
    c.ProgressBar1->setValue(0);
    c.ProgressBar1->setTextVisible(true);
    c.ProgressBar1->setAlignment(Qt::AlignCenter);

    // Tab order as the window definition numbers it (tab indexes 0 to 12). The bar (1) and the
    // frames (7, 10) take no focus, so Tab passes over them.
    const std::array<QWidget*, 10> tabOrder{
        c.ListView1,   c.PushButton1, c.PushButton4, c.PushButton2, c.PushButton6,
        c.PushButton7, c.Option1,     c.Option2,     c.Text1,       c.PushButton9};
    for (std::size_t i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
    // The window opens with the job list focused (tab index 0), never in the folder box, where
    // a first keystroke would change the stored folder.
    c.ListView1->setFocus(Qt::OtherFocusReason);

    ArrangeForm1(c, Form1ClientSize());
    return c;
}

void ArrangeForm1(const Form1Controls& c, QSize size) {
    const QSize designed = Form1ClientSize();
    const int extraWidth = std::max(0, size.width() - designed.width());
    const int extraHeight = std::max(0, size.height() - designed.height());

    const std::array<std::pair<QWidget*, bool>, 13> controls{{
        {c.Frame5, true},
        {c.Frame3, false},
        {c.Text1, false},
        {c.PushButton9, false},
        {c.Option2, false},
        {c.Option1, false},
        {c.ListView1, true},
        {c.ProgressBar1, true},
        {c.PushButton1, true},
        {c.PushButton4, true},
        {c.PushButton2, true},
        {c.PushButton6, true},
        {c.PushButton7, true},
    }};
    for (const auto& [widget, onForm] : controls) {
        const QByteArray name = widget->objectName().toLatin1();
        widget->setGeometry(
            geometryFor(placementOf(name.constData()), extraWidth, extraHeight, onForm));
    }
}

}  // namespace vc
