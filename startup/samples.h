#pragma once

#include <QString>
#include <QStringList>

namespace vc {

class JobListModel;
class SettingsStore;

// The question asked after loading the samples; on Yes the window opens the sample folder.
inline constexpr const char* kSampleFolderQuestion =
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?";

// Said, with the folder's path after it, when the desktop has no program to show the folder.
inline constexpr const char* kSampleFolderNotOpened =
    "The sample folder could not be opened: this desktop has no program set up to show "
    "folders. The sample files are in this folder:";

// The key of the roster scrambler.
inline constexpr const char* kRosterKey = "marigold";

// The folder of the samples installed with the program: program folder + "Samples".
QString SampleFolder(const QString& programFolder);

// The roster scrambler. Works on the UTF-8 bytes of `text`: each byte plus the next key byte
// (cycling), less 255 when it reaches 256. The result holds one character per byte, each with
// a code in 1..255. Unscramble(Scramble(t)) == t for every text without a NUL character.
// Throws Fault when the key is empty.
QString Scramble(const QString& text, const QString& key);
// The inverse walk; the recovered bytes are read as UTF-8. A character above 255 (a value
// edited by hand) counts as "?". Throws Fault when the key is empty.
QString Unscramble(const QString& text, const QString& key);

// Records the files now in the sample folder as the roster: their full paths joined with "|",
// scrambled, written under "Snapshot". An empty sample folder records an empty roster.
void RecordSampleRoster(const QString& programFolder, SettingsStore& settings);

// When a recorded sample is gone (the program folder was moved or renamed) and the program's
// sample folder now holds other files, records the roster anew from that folder. Returns true
// when it did.
bool RenewSampleRoster(const QString& programFolder, SettingsStore& settings);

// The paths of the recorded roster; none when "Snapshot" is absent or empty.
QStringList SampleRosterPaths(const SettingsStore& settings);

// Appends every roster path that exists and is not yet in the list (exact, case-sensitive
// comparison), in roster order. Returns how many were appended.
int AddSampleFiles(const SettingsStore& settings, JobListModel& jobs);

}  // namespace vc
