#pragma once

#include <QString>
#include <exception>
#include <utility>

#include "common/dialogs.h"
#include "common/fault.h"

namespace vc {

inline constexpr const char* kSupportAddress = "support@vellumcraft.org";
inline constexpr const char* kErrorReportTitle = "Application Error";

// The error report box's text: the fault on the first line, the procedure's stamp and the
// numbered line on the second, then a request to send a screenshot to support.
QString ErrorReportText(const QString& description, const QString& stamp, int line);

// The fault's own words for the report box.
QString DescribeFault(const std::exception& fault);

// A reporting procedure: every statement carries a line label (100, 102, ...); a fault in a
// statement, or in anything it calls, shows the error report box with this procedure's stamp
// and that label, and the procedure goes on with its next statement.
class GuardedProcedure final {
public:
    GuardedProcedure(Dialogs& dialogs, QString stamp)
        : m_dialogs(dialogs), m_stamp(std::move(stamp)) {}

    // Runs one numbered statement; false when it faulted (the box has been shown).
    template <class Statement>
    bool operator()(int line, Statement&& statement) {
        m_line = line;
        try {
            std::forward<Statement>(statement)();
            return true;
        } catch (const Interruption&) {
            throw;
        } catch (const std::exception& fault) {
            report(DescribeFault(fault));
        } catch (...) {
            report(QStringLiteral("Unknown error"));
        }
        return false;
    }

    const QString& stamp() const { return m_stamp; }
    int line() const { return m_line; }

private:
    void report(const QString& description);

    Dialogs& m_dialogs;
    QString m_stamp;
    int m_line = 0;
};

}  // namespace vc
