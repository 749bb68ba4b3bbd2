#pragma once

// The conversion run driven as the window drives it, with real tools on copies of corpus
// documents in a temporary folder that the test owns, TEMP included.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "convert/conversionrun.h"
#include "fakes/fakedialogs.h"
#include "fakes/scopedenvironment.h"
#include "joblist/joblistmodel.h"

namespace vc {

// The window as the run sees it: a bar that records what it showed, a scripted folder choice
// and a pump that can act in the middle of a run, as a user clicking would.
class TestHost final : public RunHost, public ProgressView, public EventPump {
public:
    ProgressView& progress() override { return *this; }
    void setMousePointer(int p) override { pointer = p; }
    OutputChoice outputChoice() override { return choice; }
    Dialogs& dialogs() override { return fakeDialogs; }
    EventPump& pump() override { return *this; }
    void openFolder(const QString& folder) override { openedFolders << folder; }

    double value() const override { return m_value; }
    void setValue(double v) override {
        m_value = v;
        values.push_back(v);
    }
    QString text() const override { return m_text; }
    void setText(const QString& t) override {
        m_text = t;
        if (!t.contains("Please wait")) texts << t;
    }
    void setDetail(const QString& d) override {
        if (!d.isEmpty()) details << d;
    }
    void yield() override {
        if (onYield) onYield();
    }

    OutputChoice choice;
    FakeDialogs fakeDialogs;
    int pointer = 0;
    std::vector<double> values;
    QStringList texts;
    QStringList details;
    QStringList openedFolders;
    std::function<void()> onYield;

private:
    double m_value = 0;
    QString m_text = "Progress Bar";
};

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool isPdf(const QString& path) {
    return readAll(path).startsWith("%PDF-");
}

class ConversionRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_tempVariable.emplace("TEMP", temp.path().toUtf8());
        QDir(root.path()).mkpath("in");
        QDir(root.path()).mkpath("out");
    }

    QString in(const QString& name) const { return root.filePath("in/" + name); }
    QString out(const QString& name = {}) const { return root.filePath("out/" + name); }

    // Copies a document of the corpus into the input folder under a new name.
    QString source(const char* corpusName, const QString& as) {
        const QString target = in(as);
        QDir().mkpath(QFileInfo(target).path());
        EXPECT_TRUE(QFile::copy(QString(VC_CORPUS) + "/" + corpusName, target));
        return target;
    }

    std::unique_ptr<RunReport> run(const QStringList& paths) {
        JobListModel jobs;
        for (const QString& p : paths) jobs.append(p);
        ProcessLauncher realLauncher;
        RealTicker ticker;
        ConversionRun conversion(host, launcher ? *launcher : realLauncher, ticker);
        auto report = conversion.PushButton2_Click(jobs);
        commands = conversion.commandLog();
        return report;
    }

    bool tempIsEmpty() const {
        return QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir temp, root;
    TestHost host;
    QStringList commands;
    ProcessLauncher* launcher = nullptr;  // the real one unless a test sets its own

private:
    std::optional<test::ScopedEnvironment> m_tempVariable;  // TEMP is the test's own
};

}  // namespace vc
