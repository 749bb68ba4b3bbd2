#pragma once

#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

#include "convert/archiveplan.h"
#include "convert/conversionrun.h"
#include "convert/documentreport.h"
#include "convert/donerecord.h"

namespace vc {

// Keeps the books of a batch, job by job: makes the folders of mirrored PDFs, leaves a done
// record beside each PDF made, and adds one line per document to the shared report file.
// Safe to use from the threads of several runs at once.
class DocumentLedger final {
public:
    // `report` may be null (no report file asked for).
    DocumentLedger(std::unique_ptr<ReportWriter> report, bool makeFolders);

    // What the ledger notes when a job begins, handed back when it ends.
    struct Start {
        QElapsedTimer timer;
        std::optional<FileStamp> source;  // the source as the conversion found it
    };

    Start jobStarting(const Job& job);
    void jobFinished(const Job& job, const JobOutcome& outcome, const Start& start);
    // A document left alone because its PDF was already done.
    void skipped(const PlannedDocument& document);

    // False once a line of the report or a done record could not be written.
    bool allWritten() const { return m_allWritten; }

    // "complete", "partial" or "failed".
    static QString statusOf(const JobOutcome& outcome);

private:
    void write(DocumentRecord record);

    std::unique_ptr<ReportWriter> m_report;
    bool m_makeFolders;
    QString m_host;
    std::atomic<bool> m_allWritten{true};
};

}  // namespace vc
