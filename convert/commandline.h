#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace vc {

// A program and its argument list, handed to the operating system as that list: no shell and
// no re-parsing, so quotes, blanks, leading dashes and newlines in a file name arrive intact.
class CommandLine final {
public:
    explicit CommandLine(QString program) : m_program(std::move(program)) {}

    // An argument shown in double quotes in the one-line text, after an optional prefix
    // ("/convert=" gives /convert="C:\T\a.tif").
    CommandLine& quoted(const QString& value, const QString& prefix = {});
    // An argument shown as it is (an option such as /silent or -o).
    CommandLine& plain(const QString& value);

    const QString& program() const { return m_program; }
    QStringList arguments() const;

    // The one-line form for logs and tests: the program and each argument as added, quoted
    // where added quoted, separated by one blank.
    QString text() const;

private:
    struct Argument {
        QString prefix;
        QString value;
        bool quoted = false;
    };
    QString m_program;
    std::vector<Argument> m_arguments;
};

}  // namespace vc
