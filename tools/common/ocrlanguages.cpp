/*
 * Turns the Tesseract data folder and a user's request into a "+"-joined language string.
 * installed() lists the .traineddata files and sorts them by their place in the usage table.
 * choose() then picks from that list, and "auto" simply takes its first kMostAuto entries, so the
 * list must come sorted. packageFor() and missingMessage() word what could not be found.
 */
#include "ocrlanguages.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <utility>

namespace ocrlanguages {

namespace {

// Languages by how many people read them, for "auto": the first three installed are used.
constexpr const char* kByUse[] = {
    "eng", "chi_sim", "hin", "spa", "fra", "ara", "ben", "rus",     "por", "urd", "ind",
    "deu", "jpn",     "mar", "tel", "tur", "tam", "vie", "kor",     "ita", "pol", "ukr",
    "nld", "ron",     "ell", "ces", "hun", "swe", "bul", "srp",     "slk", "dan", "fin",
    "nor", "heb",     "hrv", "lit", "slv", "lav", "est", "chi_tra", "tha", "fas"};
constexpr std::size_t kMostAuto = 3;

// A language not in the table gets a rank equal to the table's length, so it sorts after every
// ranked one.
int rankOf(const std::string& language) {
    const auto at = std::find(std::begin(kByUse), std::end(kByUse), language);
    return static_cast<int>(at - std::begin(kByUse));
}

// Only letters, digits and '_' are allowed, up to 32 characters, so a name can carry no '/', '.'
// or '+'.
bool isLanguageName(const std::string& name) {
    return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

}  // namespace

std::string dataFolder() {
    // An empty TESSDATA_PREFIX counts as unset.
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return prefix;
    return "/usr/share/tesseract-ocr/5/tessdata";
}

std::vector<std::string> installed(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code error;
    // With the error_code overload, a folder that cannot be opened gives an empty list instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto& path = entry.path();
        if (path.extension() != ".traineddata") continue;
        const std::string name = path.stem().string();
        // "osd" finds the orientation of a page; it reads no language.
        if (name != "osd" && name != "equ" && isLanguageName(name)) found.push_back(name);
    }
    // Sorts by rank, then by name: {"zzz", "deu", "eng", "abc"} becomes eng, deu, abc, zzz.
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return std::make_pair(rankOf(a), a) < std::make_pair(rankOf(b), b);
    });
    return found;
}

Choice choose(const std::string& asked, const std::vector<std::string>& installed) {
    Choice out;
    std::vector<std::string> chosen;
    if (asked == "auto") {
        // Takes fewer than three when fewer are installed. None installed gives empty languages
        // with no problem and nothing missing.
        for (std::size_t i = 0; i < installed.size() && i < kMostAuto; ++i)
            chosen.push_back(installed[i]);
    } else {
        std::size_t start = 0;
        // Using <= lets an empty last piece be seen and refused. "eng+deu" yields "eng" (start 4),
        // then "deu" (end 7, start 8), then stops. "eng+" ends on "" and is rejected.
        while (start <= asked.size()) {
            const std::size_t end = std::min(asked.find('+', start), asked.size());
            const std::string name = asked.substr(start, end - start);
            // The return comes before languages is built, so a bad name leaves languages empty
            // even when earlier names were fine.
            if (!isLanguageName(name)) {
                out.problem = "not a list of languages such as eng+deu: " + asked;
                return out;
            }
            // Repeats are dropped and the order of the request is kept: "eng+eng+xyz+xyz" without
            // xyz installed gives "eng", with xyz missing once.
            if (std::find(chosen.begin(), chosen.end(), name) == chosen.end() &&
                std::find(out.missing.begin(), out.missing.end(), name) == out.missing.end()) {
                if (std::find(installed.begin(), installed.end(), name) != installed.end())
                    chosen.push_back(name);
                else
                    out.missing.push_back(name);
            }
            start = end + 1;
        }
    }
    for (const std::string& name : chosen)
        out.languages += (out.languages.empty() ? "" : "+") + name;
    return out;
}

std::string packageFor(const std::string& language) {
    std::string package = "tesseract-ocr-" + language;
    // "ABC_d" becomes "tesseract-ocr-abc-d".
    std::transform(package.begin(), package.end(), package.begin(), [](char c) {
        return c == '_' ? '-' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return package;
}

std::string missingMessage(const std::vector<std::string>& missing) {
    std::string names, packages;
    for (const std::string& language : missing) {
        names += (names.empty() ? "" : ", ") + language;
        // Each package is preceded by a space, so {"deu", "fra"} gives "...for deu, fra (install:
        // tesseract-ocr-deu tesseract-ocr-fra)".
        packages += " " + packageFor(language);
    }
    return "no text recognition data for " + names + " (install:" + packages + ")";
}

}  // namespace ocrlanguages
