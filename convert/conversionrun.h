#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

#include "common/dialogs.h"
#include "common/errorreport.h"
#include "common/eventpump.h"
#include "convert/runner.h"

namespace vc {

class JobListModel;
struct Job;
struct JobOutcome;

// Where the results of a run go, read from the window when the run needs it.
struct OutputChoice {
    bool toFolder = true;       // "Save results to this folder:"
    bool besideSource = false;  // "Save results in folder of original file"
    QString folder;             // the folder text as the user typed it
};

// What a conversion run needs of the window (or of the headless program).
class RunHost {
public:
    virtual ~RunHost() = default;
    virtual ProgressView& progress() = 0;
    virtual void setMousePointer(int pointer) = 0;
    virtual OutputChoice outputChoice() = 0;
    // Languages for reading the text of pages that have none ("eng+deu", "auto"); empty: off.
    virtual QString ocrLanguages() { return {}; }
    virtual Dialogs& dialogs() = 0;
    virtual EventPump& pump() = 0;

    // The output path of each of `sources`, in list order: by default the plan of the output
    // choice (PlanOutputPaths).
    virtual QStringList outputPaths(const QStringList& sources);
    // Told when a job of the run begins (its output path planned) and when it has ended, with
    // its outcome; not told of a job the run was stopped in.
    virtual void jobStarting(const Job&) {}
    virtual void jobFinished(const Job&, const JobOutcome&) {}
    // Shows `folder` in the desktop's file manager, when the final box was asked to. A host
    // without a desktop has nothing to show it in.
    virtual void openFolder(const QString& folder) { (void)folder; }
};

// The outcome of one run, for the final report.
struct RunReport {
    struct Failed {
        QString source;
        QString reason;
        int index = 0;  // the job's place in the list, from 1
    };
    struct Partial {
        QString source;
        QString pages;  // "3-5, 9"
        int index = 0;
        QString reason;  // the decoder's own words, shown when it named no pages
    };
    // Converted, but without all of its hidden text, outline, links or metadata.
    struct Lost {
        QString source;
        QString what;
        int index = 0;
    };
    // A job the run did not convert because it was stopped: the one in progress and those
    // after it.
    struct NotConverted {
        QString source;
        int index = 0;
    };
    int total = 0;
    QStringList converted;  // output paths written
    std::vector<Failed> failed;
    std::vector<NotConverted> notConverted;
    std::vector<Partial> partial;
    std::vector<Lost> lost;
    bool stopped = false;
    // Said once of the whole run, after the files ("Text recognised in eng only: ...").
    QStringList notes;

    bool allConverted() const {
        return failed.empty() && partial.empty() && lost.empty() && !stopped;
    }

    // Adds the outcome of a run over another share of the same list.
    void merge(const RunReport& other);
};

// How a run shares the list with others running at the same time (the headless program
// converts several files at once; the window never does).
struct RunSharing {
    int index = 0;  // this run converts the jobs whose place, counted from 0, modulo count is index
    int count = 1;
    bool showFinalReport = true;  // off when the runs' reports are merged and shown once
    // A stop request all the runs share (the headless program's signal handler sets it), read
    // at every check the run makes, like requestStop(): a tool ended by the same signal must
    // never be seen before the program's own stop request.
    const std::atomic<bool>* stop = nullptr;
};

// True when the results can go where the choice says: the folder exists, or the results go
// beside their sources (also when neither choice is made).
bool OutputLocationAccepted(const OutputChoice& choice);

inline constexpr const char* kNoFilesMessage = "No files added.";
inline constexpr const char* kMissingFolderMessage =
    "Folder does not exist. Please select another folder.";

// The final message: "Done." alone when every file converted completely, else "Done." and the
// files that failed, lost pages, or lost text, outline or links, each with its reason, and
// those a stop left unconverted. Every name and reason is shown as one safe line (no control
// characters, bounded length).
QString FinalReportText(const RunReport& report);

// The one folder every PDF of the report went into, when the run converted every file
// completely; empty otherwise. The final box then offers to open it.
QString FolderToOffer(const RunReport& report);

// One job of a run: its place in the list (from 1), its source and the output path the plan
// gave it.
struct Job {
    int index = 0;
    QString source;
    QString output;
};

// What became of one job.
struct JobOutcome {
    bool converted = false;
    QString failure;             // why nothing was written, when not converted
    QString lostPages;           // "3-5, 9": pages the decoder could not read (left blank)
    bool someLostPages = false;  // pages were lost, whether or not the tool named them
    QString lostPagesReason;     // what the tool said about them
    QString lostExtras;          // the text, outline, links or metadata that were not carried over
    int pages = -1;              // pages of the document as the decoder found them, -1 unknown
};

// Adds the outcome of `job` to the report.
void RecordOutcome(RunReport& report, const Job& job, const JobOutcome& outcome);

// "Start Converting": every job of the list in order, each through the decoder and tiff2pdf,
// with progress on the host's bar. Guarded statement by statement: a fault shows the error
// report box and the run goes on.
class ConversionRun final {
public:
    ConversionRun(RunHost& host, ProcessLauncher& launcher, Ticker& ticker,
                  RunSharing sharing = {});
    ~ConversionRun();
    ConversionRun(const ConversionRun&) = delete;
    ConversionRun& operator=(const ConversionRun&) = delete;

    // Returns the report of the run, or nothing when the run did not start (re-entry, empty
    // list, missing folder).
    std::unique_ptr<RunReport> PushButton2_Click(const JobListModel& jobs);

    bool Converting() const { return m_converting; }

    // How a stopped run ends: quietly (the window is closing, or a signal ended the headless
    // program, which says so itself), or with the final box naming the files not converted.
    enum class StopReport { Quiet, Shown };

    // Asks a run in progress to end the running tool, remove what it staged and the partial
    // output, keep the PDFs already made, and return. Safe to call from a nested event and
    // from another thread.
    void requestStop(StopReport report = StopReport::Quiet) {
        m_stopShown = report == StopReport::Shown;
        m_stopRequested = true;
    }
    bool stopRequested() const {
        return m_stopRequested || (m_sharing.stop != nullptr && m_sharing.stop->load());
    }

    // The one-line command texts of the last run, for logs and tests.
    const QStringList& commandLog() const { return m_commandLog; }

    // Where the staged tools live (empty outside a run).
    const QString& stagingFolder() const { return m_stagingFolder; }

private:
    // The files one job makes while it runs, removed when it ends, whichever way.
    struct JobFiles {
        QString stagingFolder;
        QString image;     // the decoder's TIFF in the staging folder
        QString pending;   // tiff2pdf's PDF, beside the output
        QString finished;  // the finishing tool's PDF, beside the output
        void removeAll();
    };

    // Converts one job with the staged tools; the run's numbered statements go on inside.
    JobOutcome convertJob(GuardedProcedure& g, const Job& job, int jobCount,
                          const QString& stagingFolder, JobFiles& files);
    // A tool that ended by a stop signal (Ctrl+C, kill, a closed terminal, a scheduler
    // cancelling the job) most likely went down with the whole program, whose own stop request
    // can follow a moment later: the job waits up to kStopGraceMilliseconds for it, and stops
    // (throws RunCancelled) when it comes, rather than take the tool's end for the job's
    // failure and put a half-made PDF in place of an older one.
    void stopIfToolWasStopped(int exitCode);
    static constexpr int kStopGraceMilliseconds = 500;
    // The runner's options for a tool of the current job: hidden, on the host's bar.
    RunOptions toolOptions(int jobCount, const QString& stderrPath) const;
    RunnerServices services();
    // "Done." and what went wrong; with a button that opens the folder of the PDFs when they
    // all went into one.
    void showFinalReport(const RunReport& report);

    RunHost& m_host;
    ProcessLauncher& m_launcher;
    Ticker& m_ticker;
    RunSharing m_sharing;
    bool m_converting = false;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_stopShown{false};
    QStringList m_commandLog;
    QString m_stagingFolder;
    QString m_ocrLanguages;  // what the finishing tool reads pages without text in; empty: none
};

}  // namespace vc
