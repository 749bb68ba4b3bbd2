/*
 * Tests that StagingFolder stages each tool of kToolTable as an executable under a parent folder,
 * and that SweepAbandonedStagingFolders removes only vellumcraft- folders older than a day whose
 * owner file is missing or names an owner that is gone, keeping the live folder and foreign names.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "convert/staging.h"
#include "convert/tooltable.h"

using namespace vc;

TEST(StagingFolder, SweepsOnlyOldFoldersOfOursWhoseOwnerIsGone) {
    QTemporaryDir parent;
    StagingFolder live;
    live.stage(parent.path());  // this process owns it
    for (const ToolEntry& tool : kToolTable)
        EXPECT_TRUE(QFileInfo(live.toolPath(tool.stagedName)).isExecutable());
    // Makes a folder holding a subfolder and, unless `owner` is empty, an owner file with that
    // content, so a sweep must remove folders that are not empty.
    const auto folder = [&](const QString& name, const QByteArray& owner) {
        QDir(parent.path()).mkpath(name + "/x");
        QFile f(parent.filePath(name + "/owner"));
        if (!owner.isEmpty() && f.open(QIODevice::WriteOnly)) f.write(owner);
    };
    folder("vellumcraft-gone01", "999999999 1");
    folder("vellumcraft-nofile", {});
    folder("someone-else", "999999999 1");
    const QString liveName = QFileInfo(live.path()).fileName();

    const QDateTime now = QDateTime::currentDateTime();
    SweepAbandonedStagingFolders(parent.path(), now);  // all of them younger than a day
    EXPECT_EQ(QDir(parent.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 4);

    // Two days on, both vellumcraft- folders go, even the one without an owner file, while the
    // foreign name and the live folder stay.
    SweepAbandonedStagingFolders(parent.path(), now.addDays(2));
    EXPECT_EQ(QDir(parent.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{"someone-else", liveName}));
    // remove() deletes the live folder itself.
    live.remove();
    EXPECT_FALSE(QFileInfo::exists(parent.filePath(liveName)));
}
