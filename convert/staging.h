#pragma once

#include <QDateTime>
#include <QString>

namespace vc {

// A private folder for one run's tools and intermediate files: created inside the temporary
// folder with a unique name and owner-only access, removed whole when the run ends. Nobody
// else can plant a program there, and two running copies never share one.
class StagingFolder final {
public:
    StagingFolder() = default;
    ~StagingFolder() { remove(); }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Creates the folder inside `parent` and writes every tool of the tool table into it,
    // executable, after sweeping folders that earlier runs left behind. Throws Fault when the
    // folder or a tool cannot be written, or when `parent` has no room for the tools ("the
    // temporary folder ... is full"); then nothing of ours stays behind.
    void stage(const QString& parent);

    // Removes the folder and everything in it; does nothing when there is none.
    void remove();

    const QString& path() const { return m_path; }
    // The staged path of a tool of the tool table.
    QString toolPath(const char* stagedName) const;

private:
    QString m_path;
};

// Removes the staging folders in `parent` that runs which ended abnormally left behind: ours
// (our user's, by name), older than a day at `now`, and whose owner process is gone.
void SweepAbandonedStagingFolders(const QString& parent, const QDateTime& now);

}  // namespace vc
