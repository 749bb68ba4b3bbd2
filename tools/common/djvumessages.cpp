#include "djvumessages.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#ifndef VC_DJVU_MESSAGES
#define VC_DJVU_MESSAGES "/usr/share/djvu/osi/en"
#endif

namespace djvuconvert {
namespace {

const char kUnrecognized[] = "** Unrecognized DjVu Message:";
const char kNameLine[] = "\t** Message name:  ";
const char kParameterLine[] = "\t   Parameter: ";

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the XML character references the catalog uses.
std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const std::size_t end = text.find(';', i);
        if (end == std::string::npos || end - i > 8) {
            out += text[i];
            continue;
        }
        const std::string entity = text.substr(i + 1, end - i - 1);
        if (entity == "apos")
            out += '\'';
        else if (entity == "quot")
            out += '"';
        else if (entity == "amp")
            out += '&';
        else if (entity == "lt")
            out += '<';
        else if (entity == "gt")
            out += '>';
        else if (entity.size() > 1 && entity[0] == '#')
            out += static_cast<char>(std::strtol(entity.c_str() + 1, nullptr, 10));
        else
            out += text.substr(i, end - i + 1);
        i = end;
    }
    return out;
}

// The catalog's wording of message `name`, or empty. A message is either
// <MESSAGE name="..." value="text" /> or <MESSAGE name="...">text</MESSAGE>.
std::string catalogText(const std::string& catalog, const std::string& name) {
    const std::size_t at = catalog.find("name=\"" + name + "\"");
    if (at == std::string::npos) return {};
    const std::size_t tagEnd = catalog.find('>', at);
    if (tagEnd == std::string::npos) return {};
    const std::size_t value = catalog.find("value=\"", at);
    if (value != std::string::npos && value < tagEnd) {
        const std::size_t start = value + 7;
        return catalog.substr(start, catalog.find('"', start) - start);
    }
    const std::size_t close = catalog.find("</MESSAGE>", tagEnd);
    if (close == std::string::npos) return {};
    return catalog.substr(tagEnd + 1, close - tagEnd - 1);
}

// Fills in "%N!format!" with parameter N (as text; the catalog's printf formats only
// pad numbers) and drops the message number "%0!...!".
std::string withParameters(std::string text, const std::vector<std::string>& parameters) {
    for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
        std::size_t digits = at + 1;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
            ++digits;
        const std::size_t end = digits < text.size() && text[digits] == '!'
                                    ? text.find('!', digits + 1)
                                    : std::string::npos;
        if (digits == at + 1 || end == std::string::npos) {
            ++at;
            continue;
        }
        const std::size_t number = std::strtoul(text.c_str() + at + 1, nullptr, 10);
        const std::string value =
            number >= 1 && number <= parameters.size() ? parameters[number - 1] : std::string();
        text.replace(at, end + 1 - at, value);
        at += value.size();
    }
    return text;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
}

}  // namespace

std::string defaultMessageCatalog() {
    return VC_DJVU_MESSAGES;
}

void skipMessageCatalog() {
    // DjVuLibre keeps one message table for the process and fills it only while it has
    // none: creating its plain (empty) table first leaves nothing to read later. The
    // function is not in the C interface, so it is looked up, and skipped when absent.
    using CreateTable = void (*)();
    if (auto create = reinterpret_cast<CreateTable>(
            dlsym(RTLD_DEFAULT, "_ZN4DJVU15DjVuMessageLite11create_liteEv")))
        create();
}

std::string readableMessage(const std::string& text, const std::string& catalogFolder) {
    if (text.compare(0, sizeof kUnrecognized - 1, kUnrecognized) != 0) return text;
    std::string name;
    std::vector<std::string> parameters;
    std::size_t line = text.find('\n');
    while (line != std::string::npos) {
        const std::size_t next = text.find('\n', line + 1);
        const std::string content =
            text.substr(line + 1, next == std::string::npos ? std::string::npos : next - line - 1);
        if (content.compare(0, sizeof kNameLine - 1, kNameLine) == 0)
            name = content.substr(sizeof kNameLine - 1);
        else if (content.compare(0, sizeof kParameterLine - 1, kParameterLine) == 0)
            parameters.push_back(content.substr(sizeof kParameterLine - 1));
        else if (!parameters.empty())
            parameters.back() += "\n" + content;  // a parameter that held a line break
        line = next;
    }
    // Names may carry DjVuLibre's marker for "look me up", a leading control-C.
    name.erase(0, name.find_first_not_of('\003'));
    if (name.empty()) return text;
    for (const char* file : {"/libdjvu++.xml", "/djvutools-reference.xml"}) {
        const std::string wording = catalogText(fileText(catalogFolder + file), name);
        if (!wording.empty()) return trimmed(withParameters(unescaped(wording), parameters));
    }
    return name;
}

}  // namespace djvuconvert
