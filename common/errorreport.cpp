/*
 * Turns a caught fault into the warning box of a guarded procedure. DescribeFault gives the
 * fault's words, ErrorReportText lays them out with the stamp and the line label last set by the
 * call operator, and report shows the result with OK only.
 */
#include "common/errorreport.h"

#include <new>

#include "common/fault.h"

namespace vc {

QString ErrorReportText(const QString& description, const QString& stamp, int line) {
    return description + QStringLiteral("\r\n") + QStringLiteral("in ") + stamp + QLatin1Char(' ') +
           QStringLiteral("at line ") + QString::number(line) + QStringLiteral("\r\r") +
           QStringLiteral("Please email screenshot of this message to ") +
           QString::fromLatin1(kSupportAddress);
}

QString DescribeFault(const std::exception& fault) {
    if (dynamic_cast<const std::bad_alloc*>(&fault) != nullptr)
        return QStringLiteral("Out of memory");
    const QString text = QString::fromUtf8(fault.what());
    return text.isEmpty() ? QStringLiteral("Unknown error") : text;
}

void GuardedProcedure::report(const QString& description) {
    m_dialogs.message(ErrorReportText(description, m_stamp, m_line),
                      QString::fromLatin1(kErrorReportTitle), Dialogs::Buttons::Ok,
                      Dialogs::Icon::Warning);
}

}  // namespace vc
