/*
 * Turns the skin file into a Qt style sheet for one window and sets the program's display title.
 * LoadSkin reads the file, cuts out a named variant when asked, and keeps the text;
 * effectiveStyleSheet strips comments and rebuilds it rule by rule, dropping rules the dialog,
 * tool-tip and apply-to-controls settings exclude; ApplyWindow sets the result. ApplySkin runs
 * that sequence for the file beside the program with all three settings on. AppTitleFor shortens a
 * product name by whole words.
 */
#include "mainwindow/skinframework.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QRadioButton>
#include <QRegularExpression>
#include <QWidget>

#include "common/fault.h"
#include "common/paths.h"

namespace vc {

namespace {

// Longest title, in characters, that AppTitleFor keeps without taking off another word.
constexpr int kTitleLimit = 40;

QString variantOf(const QString& sheet, const QString& variant) {
    if (variant.isEmpty()) return sheet;
    const QRegularExpression marker(
        QStringLiteral(R"(/\*\s*variant:\s*%1\s*\*/(.*?)/\*\s*end\s*\*/)")
            .arg(QRegularExpression::escape(variant)),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = marker.match(sheet);
    if (!match.hasMatch()) throw Fault(QStringLiteral("Skin variant not found: %1").arg(variant));
    return match.captured(1);
}

// Lazy match, so two comments don't swallow the rules between them; with an empty variant this
// also drops the variant and end markers.
QString withoutComments(QString sheet) {
    static const QRegularExpression comment(QStringLiteral(R"(/\*.*?\*/)"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return sheet.remove(comment);
}

// A substring test, so a selector such as "QDialogButtonBox" counts as naming a dialog too.
bool namesDialog(const QString& selector) {
    return selector.contains(QLatin1String("QMessageBox")) ||
           selector.contains(QLatin1String("QDialog")) ||
           selector.contains(QLatin1String("QFileDialog"));
}

}  // namespace

void SkinFramework::LoadSkin(const QString& path, const QString& variant) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Fault(QStringLiteral("Could not load the skin %1: %2").arg(path, file.errorString()));
    // variantOf runs before either member changes, so a missing variant also leaves the previous
    // skin in place.
    const QString sheet = variantOf(QString::fromUtf8(file.readAll()), variant);
    m_sheet = sheet;
    m_loaded = true;
}

QString SkinFramework::effectiveStyleSheet(const QString& windowName) const {
    // Style sheets hold no nested blocks, so a rule ends at the first closing brace.
    QString out;
    const QStringList chunks = withoutComments(m_sheet).split(QLatin1Char('}'));
    for (const QString& chunk : chunks) {
        const qsizetype open = chunk.indexOf(QLatin1Char('{'));
        // The text after the last closing brace has no opening brace and is skipped here.
        if (open < 0) continue;
        const QString selector = chunk.left(open).trimmed();
        if (!m_skinDialogs && namesDialog(selector)) continue;
        if (!m_skinToolTips && selector.contains(QLatin1String("QToolTip"))) continue;
        // For window "Form1", "#Form1 {...}" is kept, while "#Form1 QLabel" and "#Form1, QLabel"
        // are dropped.
        if (!(m_applyOptions & kApplyToControls)) {
            // Only the window's own rules: "#<name>" without a descendant part.
            const QString own = QLatin1Char('#') + windowName;
            if (!selector.startsWith(own) || selector.contains(QLatin1Char(' ')) ||
                selector.contains(QLatin1Char(',')))
                continue;
        }
        out += selector + QStringLiteral(" {") + chunk.mid(open + 1) + QStringLiteral("}\n");
    }
    return out;
}

void SkinFramework::ApplyWindow(QWidget* window) const {
    if (!m_loaded || window == nullptr) return;
    window->setStyleSheet(effectiveStyleSheet(window->objectName()));
}

QString SkinFilePath(const QString& programFolder) {
    return JoinPath(programFolder, QStringLiteral("x/o.cjs"));
}

void ApplySkin(QWidget* window, SkinFramework& skin, const QString& programFolder) {
    const QString path = SkinFilePath(programFolder);
    if (!PathExists(path)) return;

    // The button face behind everything that has no face of its own.
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    // Auto-fill makes the widget paint its Window colour behind itself.
    auto paintButtonFace = [&buttonFace](QWidget* widget) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, buttonFace);
        widget->setPalette(palette);
        widget->setAutoFillBackground(true);
    };
    // Painting happens before the skin loads, so it stays even when LoadSkin throws.
    paintButtonFace(window);
    const QList<QWidget*> children = window->findChildren<QWidget*>();
    for (QWidget* child : children) {
        if (qobject_cast<QRadioButton*>(child) || qobject_cast<QCheckBox*>(child) ||
            qobject_cast<QGroupBox*>(child) || qobject_cast<QLabel*>(child))
            paintButtonFace(child);
    }

    skin.LoadSkin(path, QString());
    skin.setApplyOptions(skin.applyOptions() | SkinFramework::kApplyToControls);
    skin.setSkinDialogs(true);
    skin.setSkinToolTips(true);
    skin.ApplyWindow(window);
}

QString AppTitleFor(const QString& productName) {
    QString title = productName;
    // A do-while, so one word goes even from a short name: "Vellum Craft Converter" (22
    // characters) becomes "Vellum Craft".
    do {
        const qsizetype space = title.lastIndexOf(QLatin1Char(' '));
        if (space < 0) break;
        title = title.left(space);
    } while (title.size() > kTitleLimit);
    // A name whose only space comes first leaves nothing after trimming and keeps its full text.
    return title.isEmpty() ? productName : title;
}

void SetAppTitle(const QString& productName) {
    QGuiApplication::setApplicationDisplayName(AppTitleFor(productName));
}

}  // namespace vc
