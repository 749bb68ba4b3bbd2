#pragma once

#include <QString>
#include <optional>
#include <set>

#include "tools/common/toolcontract.h"

namespace vc {

// What a tool said on standard error under the tool contract.
struct ToolMessage {
    QString reason;  // the last line that is not a progress or lost-pages line, unprefixed
    std::set<int> lostPages;
    bool namedLostPages = false;
};

// Reads the end of a tool's standard error: its reason is the last line, whatever the tool
// said before it; progress lines are never the reason.
ToolMessage ReadToolMessage(const QString& stderrPath, const char* tool);

// The newest progress line in the end of a tool's standard error, if any.
std::optional<toolcontract::Progress> NewestProgress(const QString& stderrPath);

// "page 3 of 800", or "page 3 of 800, recognising text" when the tool names its activity.
QString ProgressText(const toolcontract::Progress& progress);

}  // namespace vc
