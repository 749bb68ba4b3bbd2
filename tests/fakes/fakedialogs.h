#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <vector>

#include "common/dialogs.h"
#include "common/fault.h"

namespace vc {

// Dialogs without a person: records every box and request, answers from a script.
class FakeDialogs final : public Dialogs {
public:
    struct Box {
        QString text;
        QString title;
        Buttons buttons;
        Icon icon;
    };
    struct BrowseRequest {
        QString prompt;
        QString startFolder;
    };

    // Every message box, in the order shown.
    std::vector<Box> boxes;
    // Answers for message(), taken from the front. When none is left, an OK box answers Ok
    // and a Yes/No box answers No.
    std::deque<Answer> answers;

    // What openFiles() returns each time, unless openFilesFault is set, which it throws.
    QString openFilesText;
    std::optional<Fault> openFilesFault;
    std::vector<OpenFilesRequest> openFilesRequests;

    // What browseFolder() returns each time ("" is a cancel).
    QString browseFolderAnswer;
    std::vector<BrowseRequest> browseRequests;

    Answer message(const QString& text, const QString& title, Buttons buttons, Icon icon) override {
        boxes.push_back({text, title, buttons, icon});
        if (!answers.empty()) {
            const Answer answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    }

    QString openFiles(const OpenFilesRequest& request) override {
        openFilesRequests.push_back(request);
        if (openFilesFault) throw *openFilesFault;
        return openFilesText;
    }

    QString browseFolder(const QString& prompt, const QString& startFolder) override {
        browseRequests.push_back({prompt, startFolder});
        return browseFolderAnswer;
    }

    // The texts of all boxes shown so far.
    std::vector<QString> texts() const {
        std::vector<QString> out;
        for (const Box& box : boxes) out.push_back(box.text);
        return out;
    }
};

}  // namespace vc
