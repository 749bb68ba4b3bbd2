#pragma once

#include <QString>
#include <memory>

class QSettings;

namespace vc {

// The per-user settings: text values under application "Marrowind" (the INI file) and section
// "Vellumcraft" (its group). Every value is written the moment it changes.
class SettingsStore final {
public:
    // The user's store: ~/.config/Marrowind.ini (or under XDG_CONFIG_HOME).
    SettingsStore();
    // A store in the given INI file, for tests.
    explicit SettingsStore(const QString& iniFile);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The stored text, or `defaultValue` when the key is absent. Throws Fault when the store
    // cannot be read.
    QString read(const QString& key, const QString& defaultValue = {}) const;
    // Creates or replaces the value and writes it out at once. Throws Fault on failure.
    void write(const QString& key, const QString& value);

    QString fileName() const;

private:
    std::unique_ptr<QSettings> m_settings;
};

// Boolean conversion of stored text: "True"/"False" in any letter case, or a number (non-zero
// is true). Anything else throws Fault with FaultNumber::TypeMismatch ("Type mismatch").
bool toBool(const QString& text);
// "True" or "False".
QString boolText(bool value);

}  // namespace vc
