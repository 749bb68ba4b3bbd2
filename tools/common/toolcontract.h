#pragma once

// What our tools (DjVuConvert, VellumFinish) promise the run that starts them, in one place
// that both tools and the run include.
//
// Exit codes: 0 complete, 3 complete with losses (pages that could not be decoded, or text,
// links, outline or metadata that could not be carried over), 1 failed (nothing usable
// written), 2 bad usage, 5 stopped by a signal (SIGTERM, SIGINT, SIGHUP: nothing written; the
// run that started the tool is most likely being stopped by the same hand). Anything else (a
// signal, a code of 128 and more) is a failure whose reason the run words itself. (4 meant
// "complete with losses" to an older VellumFinish and is not used.)
//
// Standard error: the last line is the reason, "<Program>: <reason>", one line with no
// control characters; a tool that ends complete may say nothing. When pages were lost, the
// line before it is "<Program>: lost pages: <ranges>", the pages 1-based and ascending in
// ranges as pageRanges() writes them ("1-474, 476-838"); the run reads the pages from that
// line alone, never from the prose of the reason.
//
// While it works, a tool may say how far it has come with progress lines made by
// progressLine() ("DjVuConvert: progress: page 3 of 800", or with what it is doing,
// "VellumFinish: progress: page 3 of 800, recognising text"); the run shows the newest one.
// A progress line is never the reason, and a tool says it at most a few times a second.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace toolcontract {

enum Exit : int {
    ExitComplete = 0,
    ExitFailed = 1,
    ExitBadUsage = 2,
    ExitCompleteWithLosses = 3,
    ExitStopped = 5,
};

// The longest reason line, in bytes, before it is cut short.
constexpr std::size_t kMaxReasonBytes = 1000;

// `text` made safe to show as one line: every control character (newlines, tabs, escape
// sequences, DEL) becomes a space, runs of spaces become one, the ends are trimmed, and a
// text longer than kMaxReasonBytes is cut at a character boundary with "..." appended.
// Invalid UTF-8 bytes become '?'.
std::string safeLine(std::string_view text);

// "3-5, 9" from 1-based page numbers; "" for none.
std::string pageRanges(const std::set<int>& pages);

// The pages of a pageRanges() text; nullopt when it is not one (a number below 1, a range
// running backwards, anything but digits, '-', ',' and spaces).
std::optional<std::set<int>> parsePageRanges(std::string_view text);

// The tag of the lost-pages line, after "<Program>: ".
constexpr std::string_view kLostPagesTag = "lost pages: ";

// "lost pages: 3-5, 9", the line before the reason (without the program prefix).
std::string lostPagesLine(const std::set<int>& pages);

// The pages of a line of standard error, with or without the "<Program>: " prefix, when it
// is a lost-pages line.
std::optional<std::set<int>> lostPagesOf(std::string_view line);

// The tag of a progress line, after "<Program>: ".
constexpr std::string_view kProgressTag = "progress: ";

// How far a tool has come: page `page` of `count`, and what it does with the pages when it
// says so ("recognising text"); empty for the tool's ordinary work.
struct Progress {
    int page = 0;
    int count = 0;
    std::string activity;

    bool operator==(const Progress&) const = default;
};

// "<program>: progress: page <page> of <count>", followed by ", <activity>" when the activity
// is not empty (made safe as one line).
std::string progressLine(std::string_view program, int page, int count,
                         std::string_view activity = {});

// The progress of a line of standard error, with or without the "<Program>: " prefix, when it
// is a progress line: 1 <= page <= count.
std::optional<Progress> progressOf(std::string_view line);

// True when `line` is a progress line or a lost-pages line: a line that is never the reason.
bool isReportLine(std::string_view line);

}  // namespace toolcontract
