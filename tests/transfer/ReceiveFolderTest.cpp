#include "base/ReceiveFolder.h"
#include "support/Files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ReceiveFolder;

namespace {

// A receive folder with, beside it, a folder of the user's that a peer must never reach.
class Receive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        recv = tmp.path() + "/recv";
        outside = tmp.path() + "/home";
        QDir().mkpath(outside);
        dir = Dir::open(recv);
        ASSERT_TRUE(dir);
    }
    void link(const QString& target, const QString& name) const {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                            QFile::encodeName(recv + "/" + name).constData()),
                  0);
    }
    static QStringList filesBelow(const QString& root) {
        QStringList out;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next().mid(root.size() + 1);
        out.sort();
        return out;
    }
    // A received file at its end: its part takes its final name.
    static std::optional<NewFile> stored(std::optional<NewFile> f) {
        if (f) {
            EXPECT_TRUE(f->commit()) << f->path.toStdString();
        }
        return f;
    }
    static void write(const NewFile& f, const QByteArray& bytes) {
        ASSERT_EQ(::write(f.file.get(), bytes.constData(), size_t(bytes.size())), bytes.size());
    }

    QTemporaryDir tmp;
    QString recv, outside;
    std::optional<Dir> dir;
};

} // namespace

// The texts of a name's parts, each checked to be exactly the bytes the system is handed.
std::optional<QStringList> texts(const QString& name) {
    const std::optional<std::vector<Part>> p = parts(name);
    if (!p)
        return std::nullopt;
    QStringList out;
    for (const Part& part : *p) {
        EXPECT_EQ(part.native, part.text.toUtf8());
        out << part.text;
    }
    return out;
}

QString withNul(const char* bytes, qsizetype size) {
    return QString::fromUtf8(bytes, size);
}

TEST(ReceiveFolderNames, PartsTable) {
    struct Case {
        QString name;
        std::optional<QStringList> want;
    };
    const QString longPart(256, QChar('a'));
    const QString lone = QString(QChar(0xD800));
    const Case cases[] = {
        {"a.txt", QStringList{"a.txt"}},
        {"a/b/c.txt", QStringList{"a", "b", "c.txt"}},
        {"a\\b.txt", QStringList{"a", "b.txt"}},
        {"./a//b/", QStringList{"a", "b"}},
        {QString::fromUtf8("照片/猫.jpg"),
         QStringList{QString::fromUtf8("照片"), QString::fromUtf8("猫.jpg")}},
        {"a.../b.c", QStringList{"a...", "b.c"}},
        {"", std::nullopt},
        {".", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"C:/x", std::nullopt},
        {"../x", std::nullopt},
        {"a/../../z", std::nullopt},
        {"a/..", std::nullopt},
        {longPart, std::nullopt},
        {QString(255, QChar('a')), QStringList{QString(255, QChar('a'))}},
        {QString("a/").repeated(2049), std::nullopt}, // 4098 bytes
        // A NUL ends the name the system sees: "..\0" would be "..".
        {withNul("..\0/x", 5), std::nullopt},
        {withNul("..\0/\x02", 5), std::nullopt},
        {withNul("\0x", 2), std::nullopt},
        {withNul("x\0", 2), std::nullopt},
        {withNul("a/b\0c/d", 7), std::nullopt},
        // A lone surrogate has no bytes of its own: it would reach the system as another name.
        {".." + lone + "/x", std::nullopt},
        {"a" + lone, std::nullopt},
        {QString(QChar(0xDC00)) + "b", std::nullopt},
        // What a decoder puts where the bytes were not UTF-8.
        {QString::fromUtf8("..\uFFFD/x"), std::nullopt},
        // Names that some system reads as "." or "..".
        {QString::fromUtf8("．．/x"), std::nullopt},
        {QString::fromUtf8("‥/x"), std::nullopt},
        {QString::fromUtf8("․"), std::nullopt},
        {".../x", std::nullopt},
        {".. /x", std::nullopt},
        {". ./x", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts(c.name), c.want) << c.name.left(40).toUtf8().toHex().constData();
    EXPECT_EQ(numberedName("a.tar.gz", 3), "a.tar(3).gz");
    EXPECT_EQ(numberedName("README", 1), "README(1)");
}

// A numbered variant is made on the bytes as on the text: the file that is created is the name
// that is shown.
TEST_F(Receive, ANumberedVariantIsTheNameThatIsShown) {
    const QString name = QString::fromUtf8("报告.v2.txt");
    ASSERT_TRUE(stored(dir->createFile(name)));
    const std::optional<NewFile> second = stored(dir->createFile(name));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->leaf, QString::fromUtf8("报告.v2(1).txt"));
    EXPECT_EQ(second->leafNative, second->leaf.toUtf8());
    EXPECT_TRUE(QFileInfo::exists(recv + "/" + second->leaf));
    QStringList both{name, second->leaf};
    both.sort();
    EXPECT_EQ(filesBelow(recv), both);
}

// A user's own convenience link inside the receive folder must not let a peer write where it
// points: neither a file nor a folder is created through it.
TEST_F(Receive, NothingIsWrittenThroughALink) {
    link(outside, "link");
    link(outside + "/missing", "dangling");
    EXPECT_FALSE(dir->createFile("link/x"));
    EXPECT_FALSE(dir->createFile("link/.ssh/authorized_keys"));
    EXPECT_FALSE(dir->createFile("dangling/x"));
    // The name of a link itself is taken: the file gets a free name beside it.
    const std::optional<NewFile> beside = stored(dir->createFile("link"));
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->path, recv + "/link(1)");
    const std::optional<NewFile> dangling = stored(dir->createFile("dangling"));
    ASSERT_TRUE(dangling);
    EXPECT_EQ(dangling->path, recv + "/dangling(1)");
    const std::optional<Dir> folder = dir->createFolder("link");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->path(), recv + "/link(2)"); // "link(1)" is the file just made
    EXPECT_TRUE(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(outside + "/missing"));
}

TEST_F(Receive, FoldersOnTheWayAreMadeAndFilesNeverOverwritten) {
    {
        QFile mine(recv + "/a/b.txt");
        QDir().mkpath(recv + "/a");
        ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
        mine.write("mine");
    }
    std::optional<NewFile> f = dir->createFile("a/b.txt");
    ASSERT_TRUE(f);
    write(*f, "theirs");
    ASSERT_TRUE(f->commit());
    EXPECT_EQ(f->path, recv + "/a/b(1).txt");
    QFile mine(recv + "/a/b.txt");
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), "mine");
    std::optional<NewFile> deep = dir->createFile(QString::fromUtf8("新/x/y/z.bin"));
    ASSERT_TRUE(deep);
    EXPECT_TRUE(QFileInfo(recv + QString::fromUtf8("/新/x/y/z.bin.part")).isFile());
    // A file standing where a folder would be fails the entry.
    EXPECT_FALSE(dir->createFile("a/b.txt/c"));
    EXPECT_TRUE(deep->remove());
    EXPECT_FALSE(QFileInfo::exists(deep->path));
}

// The receivers create their files exclusively: two transfers of one name at the same moment
// always end as two files.
TEST_F(Receive, ConcurrentCreatesOfOneNameAllGetTheirOwnFile) {
    constexpr int kThreads = 24;
    std::vector<std::optional<NewFile>> made(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            made[i] = dir->createFile("same.txt");
            if (made[i]) {
                write(*made[i], QByteArray::number(i));
                EXPECT_TRUE(made[i]->commit());
            }
        });
    for (std::thread& t : threads)
        t.join();
    QStringList paths;
    for (const auto& m : made) {
        ASSERT_TRUE(m);
        paths << m->path;
    }
    paths.removeDuplicates();
    EXPECT_EQ(paths.size(), kThreads);
    EXPECT_EQ(filesBelow(recv).size(), kThreads);
}

TEST_F(Receive, ConcurrentFoldersOfOneNameAreSeparate) {
    std::vector<std::optional<Dir>> made(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < made.size(); ++i)
        threads.emplace_back([&, i] { made[i] = dir->createFolder("tree"); });
    for (std::thread& t : threads)
        t.join();
    QStringList paths;
    for (const auto& m : made) {
        ASSERT_TRUE(m);
        paths << m->path();
    }
    paths.removeDuplicates();
    EXPECT_EQ(paths.size(), 8);
}

// Every numbered variant taken: the entry fails instead of reusing the name. (In memory where
// the machine has it: 130 000 names are slow to make on some disks.)
TEST(ReceiveFolderNames, ExhaustedNamesFailTheEntry) {
    QTemporaryDir tmp(QFileInfo("/dev/shm").isWritable() ? "/dev/shm/corvane-test-XXXXXX"
                                                         : QDir::tempPath() + "/names-XXXXXX");
    ASSERT_TRUE(tmp.isValid());
    const QString recv = tmp.path();
    const std::optional<Dir> dir = Dir::open(recv);
    ASSERT_TRUE(dir);
    const auto touch = [&](const QString& name) {
        const int fd = ::open(QFile::encodeName(recv + "/" + name).constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    };
    touch("x.txt");
    for (int n = 1; n <= highestNumber; ++n)
        touch(numberedName("x.txt", n));
    ASSERT_EQ(::mkdir(QFile::encodeName(recv + "/tree").constData(), 0755), 0);
    for (int n = 1; n <= highestNumber; ++n)
        ASSERT_EQ(
            ::mkdir(QFile::encodeName(recv + "/" + numberedName("tree", n)).constData(), 0755), 0);
    std::optional<NewFile> last = dir->createFile("x.txt");
    ASSERT_TRUE(last); // its part is free; its name and every variant are not
    EXPECT_FALSE(last->commit());
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(QFileInfo::exists(recv + "/x.txt.part"));
    EXPECT_FALSE(dir->createFolder("tree"));
    QFile first(recv + "/x.txt");
    EXPECT_EQ(first.size(), 0);
}

// A name of 100 000 levels is refused at once, without a copy of every prefix.
TEST_F(Receive, DeepNamesAreBoundedInTimeAndMemory) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const QString deep = QString("a/").repeated(100000) + "x";
    EXPECT_FALSE(dir->createFile(deep));
    const QString atBound = QString("d/").repeated(2047) + "x"; // 4095 bytes, 2048 levels
    const std::optional<NewFile> f = dir->createFile(atBound);
    EXPECT_TRUE(f);
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB of peak growth";
}

// A received file is written as its part and takes its own name only at its end, never by
// replacing a file: what happened to the folder meanwhile decides the name it ends with.
TEST_F(Receive, APartTakesItsNameAtTheEndWithoutReplacingAnything) {
    const struct Case {
        const char* what;
        QStringList madeMeanwhile; // the user's files, made while the part is written
        bool partRemoved;          // the part itself removed meanwhile
        QString ends;              // the stored name; empty when the entry fails
    } cases[] = {
        {"a free name", {}, false, "a.txt"},
        {"its name taken meanwhile", {"a.txt"}, false, "a(1).txt"},
        {"it and its first variant taken", {"a.txt", "a(1).txt"}, false, "a(2).txt"},
        {"the part deleted meanwhile", {}, true, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString sub = "case" + QString::number(++n), in = recv + "/" + sub;
        std::optional<NewFile> f = dir->createFile(sub + "/a.txt");
        ASSERT_TRUE(f);
        EXPECT_EQ(f->path, in + "/a.txt.part");
        write(*f, "received");
        EXPECT_EQ(filesBelow(in), QStringList{"a.txt.part"}) << "only the part while it comes";
        for (const QString& name : c.madeMeanwhile) {
            ASSERT_TRUE(writeFile(in + "/" + name, "the user's"));
        }
        if (c.partRemoved) {
            ASSERT_TRUE(QFile::remove(in + "/a.txt.part"));
        }
        EXPECT_EQ(f->commit(), !c.ends.isEmpty());
        for (const QString& name : c.madeMeanwhile)
            EXPECT_EQ(readFile(in + "/" + name), "the user's") << "replaced";
        QStringList want = c.madeMeanwhile;
        if (!c.ends.isEmpty()) {
            EXPECT_EQ(f->path, in + "/" + c.ends);
            EXPECT_EQ(f->leaf, c.ends);
            EXPECT_EQ(readFile(f->path), "received");
            want << c.ends;
        }
        want.sort();
        EXPECT_EQ(filesBelow(in), want) << "a part was left";
    }
}

// A part that is neither committed nor kept goes with its file, whichever way its receive
// ended; one put in its place by someone else is not this program's, and stays.
TEST_F(Receive, APartThatIsNotCommittedIsRemovedButNoFileInItsPlace) {
    { const std::optional<NewFile> dropped = dir->createFile("cut.bin"); }
    EXPECT_EQ(filesBelow(recv), QStringList());
    std::optional<NewFile> f = dir->createFile("swapped.bin");
    ASSERT_TRUE(f);
    ASSERT_TRUE(QFile::remove(recv + "/swapped.bin.part"));
    ASSERT_TRUE(writeFile(recv + "/swapped.bin.part", "the user's"));
    EXPECT_FALSE(f->remove());
    EXPECT_EQ(readFile(recv + "/swapped.bin.part"), "the user's");
}

// The parts a crash left are removed at the next start, and only they: a record whose part is
// now another file, a user's own ".part" file and a part the sweep is told to keep stay.
TEST_F(Receive, TheSweepRemovesExactlyTheRecordedPartsThatAreStillTheirFile) {
    const QString records = tmp.path() + "/records";
    LiveParts::recordIn(records);
    std::optional<NewFile> left = dir->createFile("left.bin"), swapped = dir->createFile("s.bin"),
                           kept = dir->createFile("kept.bin"), live = dir->createFile("live.bin");
    ASSERT_TRUE(left && swapped && kept && live);
    EXPECT_EQ(QDir(records).entryList(QDir::Files).size(), 4);
    EXPECT_TRUE(LiveParts::isLive(live->device, live->inode));
    ASSERT_TRUE(writeFile(recv + "/mine.part", "the user's"));
    const PartId keptId = kept->id();
    // What a crash leaves: the parts and their records, no object that owns them.
    left->keep();
    swapped->keep();
    kept->keep();
    ASSERT_TRUE(QFile::remove(recv + "/s.bin.part"));
    ASSERT_TRUE(writeFile(recv + "/s.bin.part", "the user's too"));
    left.reset();
    swapped.reset();
    kept.reset();
    EXPECT_EQ(LiveParts::sweep([&](const PartId& p) { return p.inode == keptId.inode; }), 1);
    EXPECT_FALSE(QFile::exists(recv + "/left.bin.part"));
    EXPECT_EQ(readFile(recv + "/s.bin.part"), "the user's too");
    EXPECT_EQ(readFile(recv + "/mine.part"), "the user's");
    EXPECT_TRUE(QFile::exists(recv + "/kept.bin.part"));
    EXPECT_TRUE(QFile::exists(recv + "/live.bin.part")) << "a part this run still writes";
    EXPECT_EQ(QDir(records).entryList(QDir::Files).size(), 2) << "the kept and the live part's";
    ASSERT_TRUE(live->commit());
    EXPECT_FALSE(LiveParts::isLive(live->device, live->inode));
    EXPECT_EQ(QDir(records).entryList(QDir::Files).size(), 1) << "the kept part's";
    EXPECT_EQ(LiveParts::sweep(), 1) << "kept until a sweep is told otherwise";
    EXPECT_TRUE(QDir(records).entryList(QDir::Files).isEmpty());
    LiveParts::recordIn(QString());
}
