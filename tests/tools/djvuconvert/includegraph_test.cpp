// The include-loop check, on files laid out the way the fuzzer found them.
#include "tools/common/includegraph.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace {

// A FORM of type `type` holding one INCL chunk per name in `includes`.
QByteArray formWithIncludes(const char* type, const QList<QByteArray>& includes) {
    // The body opens with the four-byte form type. Each INCL chunk is the ID, a big-endian 32-bit
    // length, the name, and a pad byte when the name has odd length. For example "inc0.djvi" has 9
    // bytes, so its chunk takes 4+4+9+1 = 18 bytes and the next chunk starts on an even offset.
    QByteArray body(type);
    for (const QByteArray& id : includes) {
        QByteArray chunk("INCL");
        const auto size = static_cast<quint32>(id.size());
        chunk.append(char(size >> 24))
            .append(char(size >> 16))
            .append(char(size >> 8))
            .append(char(size));
        chunk += id;
        if (id.size() & 1) chunk += '\0';
        body += chunk;
    }
    // The FORM length is the size of the body (the type plus all chunks). It does not count the
    // twelve bytes before it: the "AT&T" marker, "FORM" and the length field itself.
    const auto size = static_cast<quint32>(body.size());
    QByteArray form("AT&TFORM");
    form.append(char(size >> 24))
        .append(char(size >> 16))
        .append(char(size >> 8))
        .append(char(size));
    return form + body;
}

// A failing ASSERT_TRUE here only returns from this helper, and the calling test carries on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The files form the ring in.djvu -> inc0 -> inc1 -> in.djvu. Rewriting inc1 with no includes
// breaks the ring, so the same page must then come back clean.
TEST(IncludeGraph, SinglePageWhoseChainLeadsBackToItIsFoundBeforeOpening) {
    QTemporaryDir dir;
    writeFile(dir.filePath("in.djvu"), formWithIncludes("DJVU", {"inc0.djvi"}));
    writeFile(dir.filePath("inc0.djvi"), formWithIncludes("DJVI", {"inc1.djvi"}));
    writeFile(dir.filePath("inc1.djvi"), formWithIncludes("DJVI", {"in.djvu"}));
    const std::string page = dir.filePath("in.djvu").toStdString();
    EXPECT_EQ(djvuconvert::formTypeOf(page), "DJVU");
    EXPECT_TRUE(djvuconvert::singlePageReachesCycle(page));

    writeFile(dir.filePath("inc1.djvi"), formWithIncludes("DJVI", {}));
    EXPECT_FALSE(djvuconvert::singlePageReachesCycle(page)) << "a plain chain is fine";
}

// The self-include is the second INCL, after a name with no file behind it, so detection must look
// past the first entry.
TEST(IncludeGraph, SinglePageThatNamesItselfIsFound) {
    QTemporaryDir dir;
    writeFile(dir.filePath("in.djvu"), formWithIncludes("DJVU", {"other.djvu", "in.djvu"}));
    EXPECT_TRUE(djvuconvert::singlePageReachesCycle(dir.filePath("in.djvu").toStdString()));
}

// A 3000-character name fails to open for a reason other than absence, and only that case is
// reported as unknown. A page that includes such a name counts as reaching a cycle, so an unknown
// component is treated like a loop.
TEST(IncludeGraph, FileThatCannotBeOpenedIsUnknownButAbsentFileIsNot) {
    QTemporaryDir dir;
    const std::string longName = dir.path().toStdString() + "/" + std::string(3000, 'a');
    EXPECT_TRUE(djvuconvert::includesOf(longName, 0).unknown);
    EXPECT_FALSE(djvuconvert::includesOf(dir.filePath("absent.djvi").toStdString(), 0).unknown);

    writeFile(dir.filePath("in.djvu"), formWithIncludes("DJVU", {QByteArray(3000, 'a')}));
    EXPECT_TRUE(djvuconvert::singlePageReachesCycle(dir.filePath("in.djvu").toStdString()));
}

// Here the ring is inc0 <-> inc1 and does not pass through the page, which only leads into it.
// includedIds must still list inc1's INCL whatever its form type is.
TEST(IncludeGraph, RingThroughAFormOfAnyTypeIsFound) {
    // DjVuLibre follows the includes of a component whatever its form's type says.
    for (const char* type : {"DJVI", "DJvI", "DJVi", "DJVU", "XXXX"}) {
        SCOPED_TRACE(type);
        QTemporaryDir dir;
        writeFile(dir.filePath("in.djvu"), formWithIncludes("DJVU", {"inc0.djvi"}));
        writeFile(dir.filePath("inc0.djvi"), formWithIncludes("DJVI", {"inc1.djvi"}));
        writeFile(dir.filePath("inc1.djvi"), formWithIncludes(type, {"inc0.djvi"}));
        EXPECT_EQ(djvuconvert::includedIds(dir.filePath("inc1.djvi").toStdString(), 0),
                  std::vector<std::string>{"inc0.djvi"});
        EXPECT_TRUE(djvuconvert::singlePageReachesCycle(dir.filePath("in.djvu").toStdString()));
    }
}

// Both the fifo and the directory must come back unknown and special, and a page including either
// must count as reaching a cycle. A regular file, by contrast, is not special.
TEST(IncludeGraph, FileThatIsNotRegularIsUnsafeAndNeverWaitedOn) {
    // A named pipe nobody writes to would block a reader for ever.
    QTemporaryDir dir;
    const QByteArray pipe = dir.filePath("pipe.djvi").toLocal8Bit();
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.djvi"));
    for (const char* name : {"pipe.djvi", "folder.djvi"}) {
        SCOPED_TRACE(name);
        const djvuconvert::Includes includes =
            djvuconvert::includesOf(dir.filePath(name).toStdString(), 0);
        EXPECT_TRUE(includes.unknown);
        EXPECT_TRUE(includes.special);
        writeFile(dir.filePath("in.djvu"), formWithIncludes("DJVU", {name}));
        EXPECT_TRUE(djvuconvert::singlePageReachesCycle(dir.filePath("in.djvu").toStdString()));
    }
    writeFile(dir.filePath("plain.djvi"), formWithIncludes("DJVI", {}));
    EXPECT_FALSE(djvuconvert::includesOf(dir.filePath("plain.djvi").toStdString(), 0).special);
}

// p1 leads into the a <-> b ring and is reported. p2 leads only to c, which has no edges, and is
// not. Only the given start nodes can appear in the result.
TEST(IncludeGraph, NodesReachingCycles) {
    const std::map<std::string, std::vector<std::string>> edges = {
        {"p1", {"a"}}, {"a", {"b"}}, {"b", {"a"}}, {"p2", {"c"}}, {"c", {}}};
    EXPECT_EQ(djvuconvert::nodesReachingCycles(edges, {"p1", "p2"}), (std::set<std::string>{"p1"}));
}

}  // namespace
