#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace vc::test {

// Sets (or, given a null value, removes) one environment variable for as long as it lives,
// then puts back what was there before.
class ScopedEnvironment final {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name), m_old(qgetenv(name)) {
        set(value);
    }
    ~ScopedEnvironment() { set(m_old); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void set(const QByteArray& value) {
        if (value.isNull())
            qunsetenv(m_name);
        else
            qputenv(m_name, value);
    }

    const char* m_name;
    QByteArray m_old;
};

}  // namespace vc::test
