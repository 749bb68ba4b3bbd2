/*
 * Fuzz checks for the djvuconvert command line, toBool, Scramble/Unscramble and the open-files
 * dialog text. Each check decodes raw fuzzer bytes into the input of the function under test. It
 * returns an empty string when every rule held, or a description of the first one broken, with
 * offending text shown escaped. Beyond not crashing, each check asks for consistency: a refusal
 * carries a message, an accepted command line round-trips, toBool ignores padding and ASCII case,
 * scrambling inverts, and paths rebuild from folder and names.
 */
#include "fuzzchecks.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include "common/fault.h"
#include "common/paths.h"
#include "joblist/openfilestext.h"
#include "mainwindow/settingsstore.h"
#include "startup/samples.h"
#include "tools/djvuconvert/djvuargs.h"

namespace vc::fuzz {
namespace {

// The text with anything unprintable escaped, for failure messages.
std::string shown(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    // Cut to 300 characters before the closing quote.
    if (out.size() > 300) out = out.substr(0, 300) + "...";
    return out + "\"";
}

std::string shown(const QString& text) {
    return shown(text.toStdString());
}

QString utf8(const std::uint8_t* data, std::size_t size) {
    // Invalid UTF-8 does not fail here, because QString::fromUtf8 substitutes replacement
    // characters.
    return QString::fromUtf8(
        QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
}

std::string lowered(std::string text) {
    // Only A to Z are lowered, whatever the locale.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

bool sameArguments(const djvuconvert::Arguments& a, const djvuconvert::Arguments& b) {
    // Equal when source, target and silent all match.
    return a.source == b.source && a.target == b.target && a.silent == b.silent;
}

}  // namespace

std::string CheckDjVuArguments(const std::uint8_t* data, std::size_t size) {
    // NUL bytes split the input into arguments: "a\0/silent" gives {"a", "/silent"}, and a
    // trailing NUL adds an empty argument. An empty input gives no arguments at all.
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    if (size == 0) args.clear();

    const djvuconvert::ParsedArguments parsed = djvuconvert::parseArguments(args);
    // A refusal needs a message, and an acceptance must carry none.
    if (!parsed.arguments) {
        if (parsed.error.empty()) return "a refused command line without a message";
        return {};
    }
    if (!parsed.error.empty()) return "accepted with an error message: " + shown(parsed.error);
    const djvuconvert::Arguments& got = *parsed.arguments;
    if (got.source.empty() || got.target.empty()) return "accepted an empty source or target";

    // Apart from the source, every argument is /silent or /convert=<target>, in any case.
    int sources = 0;
    bool silentGiven = false;
    bool targetGiven = false;
    // Options match in any case, but the target is compared as written after the nine characters
    // of /convert=.
    for (const std::string& arg : args) {
        const std::string low = lowered(arg);
        if (low == "/silent") {
            silentGiven = true;
        } else if (low.rfind("/convert=", 0) == 0) {
            targetGiven = targetGiven || arg.substr(9) == got.target;
        } else if (arg == got.source) {
            ++sources;
        } else {
            return "accepted an argument that is neither the source nor an option: " + shown(arg);
        }
    }
    // The source must occur exactly once, the accepted target must come from some /convert=, and
    // silent must be on exactly when /silent was given.
    if (sources != 1) return "the source " + shown(got.source) + " is not exactly one argument";
    if (!targetGiven) return "the target " + shown(got.target) + " was not given with /convert=";
    if (got.silent != silentGiven) return "/silent taken wrongly";

    // Rebuilt in a fixed order and case, the command line must parse to the same arguments.
    std::vector<std::string> canonical{got.source, "/convert=" + got.target};
    if (got.silent) canonical.emplace_back("/silent");
    const djvuconvert::ParsedArguments again = djvuconvert::parseArguments(canonical);
    if (!again.arguments || !sameArguments(*again.arguments, got))
        return "the canonical command line for source " + shown(got.source) + " and target " +
               shown(got.target) + " parses differently";
    return {};
}

namespace {

// toBool's outcome: "true", "false" or "fault"; anything else is a failure description.
std::string boolOutcome(const QString& text) {
    // Only a TypeMismatch Fault counts as refusing the text. Any other Fault or exception becomes
    // a failure description.
    try {
        return toBool(text) ? "true" : "false";
    } catch (const Fault& fault) {
        if (fault.number() != FaultNumber::TypeMismatch)
            return "a Fault numbered " + std::to_string(fault.number()) + " for " + shown(text);
        return "fault";
    } catch (const std::exception& e) {
        return std::string("an exception other than Fault (") + e.what() + ") for " + shown(text);
    } catch (...) {
        return "an unknown exception for " + shown(text);
    }
}

bool isOutcome(const std::string& outcome) {
    return outcome == "true" || outcome == "false" || outcome == "fault";
}

}  // namespace

std::string CheckToBool(const std::uint8_t* data, std::size_t size) {
    const QString text = utf8(data, size);
    const std::string outcome = boolOutcome(text);
    // If the plain text already gives a failure description, that is the result.
    if (!isOutcome(outcome)) return outcome;

    std::vector<std::pair<const char*, QString>> variants{
        {"padded with white space", QStringLiteral(" \t") + text + QStringLiteral("\r\n ")}};
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    // Case variants are tried only for all-ASCII text, since outside ASCII case mapping can yield
    // ASCII letters, as the dotless ı upper-cases to I.
    if (ascii) {
        variants.emplace_back("in upper case", text.toUpper());
        variants.emplace_back("in lower case", text.toLower());
    }
    for (const auto& [what, variant] : variants) {
        const std::string other = boolOutcome(variant);
        if (!isOutcome(other)) return other;
        // Every variant must give the same one of true, false or fault as the text itself.
        if (other != outcome)
            return shown(text) + " gives " + outcome + " but " + what + " gives " + other;
    }
    return {};
}

std::string CheckUnscramble(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    QString key = QString::fromLatin1(kRosterKey);
    std::size_t at = 1;
    // The first byte picks the key: 0 takes kRosterKey, and otherwise byte % 8 is the key length,
    // capped at the bytes left. For example, 10 takes the next 2 bytes as the key, and 8 gives an
    // empty key.
    if (data[0] != 0) {
        const std::size_t length = std::min<std::size_t>(data[0] % 8, size - 1);
        key = utf8(data + 1, length);
        at += length;
    }
    const QString text = utf8(data + at, size - at);

    // Both functions must refuse an empty key by throwing a Fault.
    if (key.isEmpty()) {
        for (auto* function : {&Scramble, &Unscramble}) {
            try {
                function(text, key);
                return "an empty key was accepted";
            } catch (const Fault&) {
            }
        }
        return {};
    }

    // Any text at all, as a hand-edited roster may hold: characters above 255, lone halves
    // of surrogate pairs, NUL.
    QString raw;
    // Byte pairs are read low byte first as UTF-16 units, whatever they make. Unscramble only has
    // to return on them.
    for (std::size_t i = at; i + 1 < size; i += 2)
        raw += QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    (void)Unscramble(raw, key);

    const QString scrambled = Scramble(text, key);
    const QByteArray bytes = text.toUtf8();
    // Scramble must give one character per UTF-8 byte of the text: "é", two bytes, scrambles to
    // two characters.
    if (scrambled.size() != bytes.size())
        return "Scramble gave " + std::to_string(scrambled.size()) + " characters for " +
               std::to_string(bytes.size()) + " bytes";
    // With a NUL in the text, the range and round-trip rules are not checked.
    if (text.contains(QChar(u'\0'))) return {};
    // Every scrambled character must lie in 1 to 255, and unscrambling must give the text back.
    for (const QChar c : scrambled)
        if (c.unicode() < 1 || c.unicode() > 255)
            return "Scramble gave the character " + std::to_string(c.unicode()) + " for " +
                   shown(text);
    const QString back = Unscramble(scrambled, key);
    if (back != text)
        return "Unscramble(Scramble(" + shown(text) + ")) gave " + shown(back) + " with key " +
               shown(key);
    return {};
}

std::string CheckOpenFilesText(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    // An odd first byte picks Windows paths and an even one POSIX paths; the rest of the input is
    // the dialog text.
    const PathStyle style = data[0] % 2 ? PathStyle::Windows : PathStyle::Posix;
    const QString text = utf8(data + 1, size - 1);
    const QStringList paths = OpenFilesTextToPaths(text, style);

    for (const QString& path : paths)
        if (path.contains(QChar(u'\0'))) return "a path holds NUL: " + shown(path);
    // An empty text gives no paths, and a text without NUL is one name returned unchanged.
    if (text.isEmpty()) return paths.isEmpty() ? std::string() : "paths from an empty text";
    if (!text.contains(QChar(u'\0'))) {
        if (paths != QStringList{text}) return "a single name did not come back as it was";
        return {};
    }

    // Otherwise the first NUL-separated part is the folder and the rest are names, with empty ones
    // dropped: "dir\0a\0\0b" gives the folder dir and the names a and b.
    const QStringList parts = text.split(QChar(u'\0'));
    QStringList names = parts.mid(1);
    names.removeAll(QString());
    if (paths.size() != names.size())
        return std::to_string(paths.size()) + " paths for " + std::to_string(names.size()) +
               " names in " + shown(text);
    // Each path must be the folder joined to its name. Both sides are compared with the style's
    // separator removed, so where a separator gets added is left open.
    const QChar separator = separatorOf(style);
    auto withoutSeparators = [&](QString s) { return s.remove(separator); };
    const QString folder = withoutSeparators(parts.front());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (withoutSeparators(paths[i]) != folder + withoutSeparators(names[i]))
            return "the path " + shown(paths[i]) + " is not the folder " + shown(parts.front()) +
                   " joined to " + shown(names[i]);
    }
    return {};
}

}  // namespace vc::fuzz
