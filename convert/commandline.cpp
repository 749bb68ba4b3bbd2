/*
 * Each added argument keeps its prefix, value and quoting flag; arguments() joins prefix and value
 * for the operating system, while text() adds quotes only for display.
 */
#include "convert/commandline.h"

namespace vc {

CommandLine& CommandLine::quoted(const QString& value, const QString& prefix) {
    m_arguments.push_back({prefix, value, true});
    return *this;
}

CommandLine& CommandLine::plain(const QString& value) {
    m_arguments.push_back({{}, value, false});
    return *this;
}

QStringList CommandLine::arguments() const {
    QStringList list;
    list.reserve(static_cast<qsizetype>(m_arguments.size()));
    for (const Argument& a : m_arguments) list << a.prefix + a.value;
    return list;
}

// The program is always quoted; an argument's prefix stays outside its quotes, as in
// /convert="a.tif".
QString CommandLine::text() const {
    const QChar q = QLatin1Char('"');
    QString line = q + m_program + q;
    for (const Argument& a : m_arguments) {
        line += QLatin1Char(' ') + a.prefix;
        line += a.quoted ? q + a.value + q : a.value;
    }
    return line;
}

}  // namespace vc
