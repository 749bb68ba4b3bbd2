#pragma once

#include <QString>
#include <stdexcept>

namespace vc {

// An unexpected run-time fault inside the program. Guarded statements turn it into the
// error report box; `number` keeps the runtime's error number where one applies.
class Fault : public std::runtime_error {
public:
    explicit Fault(const QString& description, int number = 0)
        : std::runtime_error(description.toStdString()), m_number(number) {}

    int number() const { return m_number; }
    QString description() const { return QString::fromStdString(what()); }

private:
    int m_number;
};

// Not a fault: a request to abandon the whole procedure (the user closed the window during a
// run). Guarded statements let it pass to the procedure's caller.
class Interruption {
public:
    virtual ~Interruption() = default;
};

// Error numbers the program raises on purpose.
namespace FaultNumber {
constexpr int TypeMismatch = 13;
constexpr int PermissionDenied = 70;
constexpr int PathNotFound = 76;
constexpr int FileNameBufferTooSmall = 20476;
}  // namespace FaultNumber

}  // namespace vc
