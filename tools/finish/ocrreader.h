#pragma once

#include "ocr.h"

#include <vector>

// Tesseract lives in a module of its own, VellumFinishOcr.so beside the tool, loaded only when
// a run asks for text recognition: linked into the tool, Tesseract and the fifty libraries it
// brings took two thirds of the start of every VellumFinish, most of a small document's time.
namespace vellumfinish {

// What the module offers: a reader for some languages, and the words of a page.
struct OcrReaderApi {
    // A reader of `languages` ("eng+deu") with the data in `folder`; nullptr when Tesseract
    // cannot start with them. One thread uses a reader at a time.
    void* (*open)(const char* folder, const char* languages);
    void (*close)(void* reader);
    // The words of `page`, or false when Tesseract failed on it or ran out of time. `alive` is
    // called with `aliveData` as the work advances.
    bool (*read)(void* reader, const PageToRead& page, void (*alive)(void*), void* aliveData,
                 std::vector<OcrWord>& words);
};

// The module's file name, and the one symbol it exports (returning its OcrReaderApi).
inline constexpr const char* kOcrModuleName = "VellumFinishOcr.so";
inline constexpr const char* kOcrModuleEntry = "vellumfinish_ocr_reader";

// The module beside this program, loaded on the first call; nullptr, with the reason in
// `problem`, when it cannot be. Call it before starting threads: it sets OMP_THREAD_LIMIT.
const OcrReaderApi* ocrReader(std::string* problem = nullptr);

}  // namespace vellumfinish
