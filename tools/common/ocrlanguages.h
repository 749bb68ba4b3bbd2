#pragma once

#include <string>
#include <vector>

// Which of Tesseract's languages a request for text recognition comes to on this machine:
// shared by the finishing tool, which reads the pages, and the run and the window, which ask
// for it and say what is missing. Plain C++, no Tesseract and no Qt.
namespace ocrlanguages {

// Where Tesseract's language data is: $TESSDATA_PREFIX, else Debian's folder.
std::string dataFolder();

// The languages whose data is in `folder` ("eng", "deu", "chi_sim"...), the most widely
// used first, the rest by name.
std::vector<std::string> installed(const std::string& folder);

// What a request for languages comes to: "auto" is the installed languages, most widely used
// first, at most three; "eng+deu" is those of them that are installed, and the others are
// `missing`.
struct Choice {
    std::string languages;  // Tesseract's form, "eng+deu"; empty when none is usable
    std::vector<std::string> missing;
    std::string problem;  // a request that is not a list of language names
};
Choice choose(const std::string& asked, const std::vector<std::string>& installed);

// The Debian package that holds a language's data ("chi_sim" -> "tesseract-ocr-chi-sim").
std::string packageFor(const std::string& language);

// One line for the user: the languages asked for whose data is missing, with the packages.
std::string missingMessage(const std::vector<std::string>& missing);

}  // namespace ocrlanguages
