#include "convert/cli/headless.h"

namespace vc {

void HeadlessHost::setText(const QString& text) {
    // Only the start of each job is worth a line; the "Please wait.." ticks are not.
    if (text != m_text && text.startsWith(QStringLiteral("Processing: ")) &&
        !text.contains(QStringLiteral("Please wait.. ")))
        std::fprintf(m_out, "%s\n", text.toLocal8Bit().constData());
    m_text = text;
}

Dialogs::Answer HeadlessHost::message(const QString& text, const QString&, Buttons buttons, Icon) {
    m_lastMessage = text;
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    std::fprintf(m_out, "%s\n", shown.toLocal8Bit().constData());
    std::fflush(m_out);
    return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
}

HeadlessOptions ParseHeadlessArguments(const QStringList& arguments) {
    HeadlessOptions options;
    auto bad = [&options](const QString& why) {
        options.action = HeadlessOptions::Action::BadUsage;
        options.error = why;
        return options;
    };
    bool onlyFiles = false;
    bool placed = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (onlyFiles || !a.startsWith(QLatin1Char('-')) || a == QStringLiteral("-")) {
            options.files << a;
        } else if (a == QStringLiteral("--")) {
            onlyFiles = true;
        } else if (a == QStringLiteral("--help") || a == QStringLiteral("-h")) {
            options.action = HeadlessOptions::Action::Help;
            return options;
        } else if (a == QStringLiteral("--version")) {
            options.action = HeadlessOptions::Action::Version;
            return options;
        } else if (a == QStringLiteral("--beside")) {
            if (placed) return bad(QStringLiteral("--to and --beside exclude each other"));
            placed = true;
            options.choice = {false, true, {}};
        } else if (a == QStringLiteral("--to") || a.startsWith(QStringLiteral("--to="))) {
            if (placed) return bad(QStringLiteral("--to and --beside exclude each other"));
            QString folder;
            if (a == QStringLiteral("--to")) {
                if (i + 1 >= arguments.size()) return bad(QStringLiteral("--to needs a folder"));
                folder = arguments.at(++i);
            } else {
                folder = a.mid(5);
            }
            if (folder.isEmpty()) return bad(QStringLiteral("--to needs a folder"));
            placed = true;
            options.choice = {true, false, folder};
        } else {
            return bad(QStringLiteral("unknown option %1").arg(a));
        }
    }
    if (options.files.isEmpty()) return bad(QStringLiteral("no DjVu file given"));
    return options;
}

QString HeadlessUsage() {
    return QStringLiteral(
        "Usage: vellumcraft-convert [--to DIR | --beside] FILE...\n"
        "Converts each DjVu FILE into a PDF, in order.\n"
        "\n"
        "  --to DIR     write every PDF into the folder DIR\n"
        "  --beside     write each PDF beside its DjVu file (the default)\n"
        "  --help       show this help and exit\n"
        "  --version    show the version and exit\n"
        "\n"
        "Exit status: 0 when every file converted completely, 1 when any file failed or\n"
        "lost pages, 2 on bad usage.\n");
}

}  // namespace vc
