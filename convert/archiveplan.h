#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "convert/conversionrun.h"
#include "convert/shard.h"

namespace vc {

// A batch as the headless program is asked for it: documents on the command line and in
// manifests, where their PDFs go, and which share of them this process takes.
struct ArchiveRequest {
    QStringList files;      // as typed, relative to the working folder
    QStringList manifests;  // "-" for standard input
    bool nullSeparated = false;
    OutputChoice choice;
    QString mirrorRoot;  // with choice.folder: ROOT/a/b/x.djvu goes to FOLDER/a/b/x.pdf
    std::optional<ShardSpec> shard;
    bool skipDone = false;
};

struct PlannedDocument {
    QString source;
    QString output;
};

// This process's share of the batch.
struct ArchiveShare {
    std::vector<PlannedDocument> todo;  // in the order of the list
    std::vector<PlannedDocument> done;  // finished before, left alone (with skipDone)
    qsizetype listed = 0;               // documents in the whole batch, each counted once
};

// The output path of `source` in a batch: by the output choice alone, or under the mirror root
// (`mirrorRoot` whole and clean, `source` under it). One path for one source, whatever else the
// batch holds, so that every share and every later pass agrees on it.
QString FixedOutputPath(const QString& source, const OutputChoice& choice,
                        const QString& mirrorRoot);

// Reads the batch, deals it into shares (a document listed twice counts once) and returns this
// process's share with the output path of each document. Throws ArchiveError when a manifest
// cannot be read, a document lies outside the mirror root, or two documents of the whole batch
// would be written to one PDF.
ArchiveShare PrepareShare(const ArchiveRequest& request);

}  // namespace vc
