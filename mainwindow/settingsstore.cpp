#include "mainwindow/settingsstore.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <cmath>

#include "common/fault.h"

namespace vc {

namespace {

const QString kApplication = QStringLiteral("Marrowind");
const QString kSection = QStringLiteral("Vellumcraft");

// The store's status after a load or a write, as the program's own faults.
void checkStatus(const QSettings& settings, const char* action) {
    switch (settings.status()) {
        case QSettings::NoError:
            return;
        case QSettings::AccessError:
            throw Fault(QStringLiteral("Path/File access error (settings %1: %2)")
                            .arg(QLatin1String(action), settings.fileName()),
                        75);
        case QSettings::FormatError:
            throw Fault(QStringLiteral("Invalid settings file format (settings %1: %2)")
                            .arg(QLatin1String(action), settings.fileName()),
                        321);
    }
}

}  // namespace

// No organisation: the application name alone names the file (~/.config/Marrowind.ini).
SettingsStore::SettingsStore()
    : m_settings(
          std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, kApplication)) {
    m_settings->beginGroup(kSection);
}

SettingsStore::SettingsStore(const QString& iniFile)
    : m_settings(std::make_unique<QSettings>(iniFile, QSettings::IniFormat)) {
    m_settings->beginGroup(kSection);
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::read(const QString& key, const QString& defaultValue) const {
    checkStatus(*m_settings, "read");
    const QVariant value = m_settings->value(key);
    if (!value.isValid()) return defaultValue;
    // Values are always written as one text, which the INI writer quotes when it holds a comma.
    // A file edited by hand may still hold a bare "a, b", which the INI reader turns into a
    // list; give it back in the form the writer uses for lists rather than losing it.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

void SettingsStore::write(const QString& key, const QString& value) {
    if (!m_settings->isWritable())
        throw Fault(QStringLiteral("Path/File access error (settings write: %1)")
                        .arg(m_settings->fileName()),
                    75);
    // Stored as a QString, never as a QVariant built from a list, so the text comes back unchanged.
    m_settings->setValue(key, QVariant(value));
    m_settings->sync();
    checkStatus(*m_settings, "write");
}

QString SettingsStore::fileName() const {
    return m_settings->fileName();
}

bool toBool(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (trimmed.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    bool ok = false;
    const double number = trimmed.toDouble(&ok);  // C locale: "2.5", "-1", "1e2"
    if (ok && std::isfinite(number)) return number != 0.0;
    throw Fault(QStringLiteral("Type mismatch"), FaultNumber::TypeMismatch);
}

QString boolText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

}  // namespace vc
