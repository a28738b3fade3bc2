/*
 * Checks the offer header from both ends. Headers built by the sender from folders on a temporary
 * disk are compared with expected members and with QJsonDocument's own bytes, and header texts,
 * many of them malformed, go through the receiver's in-place reader, its tree reader and the entry
 * point that chooses between them. The readers hand back raw LFile pointers, so results pass
 * through owned() or described(), which free them. The last tests attach an OfferBudget claim to
 * the reading and check what it holds during and after, or that the offer is refused.
 */
#include "transfer/stream/LFile.h"
#include "transfer/stream/OfferBudget.h"
#include "transfer/stream/StreamReceiver.h"
#include "transfer/stream/StreamSender.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {
// Takes over the raw pointers: the braces pick vector's iterator-range constructor, which builds
// one unique_ptr from each pointer. A list may be passed here once, since a second pass would
// delete the same entries twice.
std::vector<std::unique_ptr<LFile>> owned(std::vector<LFile*> raw) {
    return {raw.begin(), raw.end()};
}
// Creates missing parent folders first, so a name such as "sub/b.jpg" works. The ASSERT leaves
// this helper and not the calling test, which goes on with the failure recorded. The file is
// closed on return, so its full size is on disk before a header is built from it.
void write(const QString& path, int size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
}
// Everything the receiver takes from a header, one line per entry and child.
QStringList described(const std::vector<LFile*>& raw) {
    // Ownership ends here: the entries are deleted when the function returns, so a caller must not
    // touch the pointers it passed in, and has to read the header again for another comparison.
    const auto entries = owned(raw);
    QStringList lines;
    for (const auto& e : entries) {
        lines << QString("%1|%2|%3|%4")
                     .arg(e->getFileName(), e->getFileId())
                     .arg(e->getFileSize())
                     .arg(e->getFileType());
        // A child's line is indented and leaves out the id, so an id given to a child in a header
        // makes no difference to the comparison.
        for (const LFile& c : e->getFileList())
            lines << QString("  %1|%2|%3")
                         .arg(c.getFileName())
                         .arg(c.getFileSize())
                         .arg(c.getFileType());
    }
    return lines;
}

// Pastes the text in unchecked, so a test can pass broken JSON or a wrong type. The list stands
// between two other members, which makes a reader pass over an object before it and after it.
QByteArray filesHeader(const QByteArray& files) {
    return R"({"fromDevice": {"devName": "PC"}, "files": )" + files + R"(, "toDevice": {}})";
}
} // namespace

TEST(StreamHeader, AnnouncedEntriesFollowTheHeaderLeniently) {
    const auto entries = owned(StreamReceiver::entriesFromHeader(R"({"files":[
        {"fileId":"a","fileType":5,"name":"one.txt","length":"123"},
        {"fileId":"b","name":"nolength"},
        {"fileId":"c","fileType":6,"name":"dir","length":7,
         "children":[{"name":"x/y.bin","length":7,"fileType":5}]}]})"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->getFileSize(), 123); // a numeric text counts as a number
    EXPECT_EQ(entries[0]->getFileType(), LFile::FILE_TYPE_FILE);
    // Entry "b" has neither a length nor a type: the length falls back to 0 and the type to a
    // plain file, and the entry is kept.
    EXPECT_EQ(entries[1]->getFileSize(), 0);
    EXPECT_EQ(entries[1]->getFileType(), LFile::FILE_TYPE_FILE);
    EXPECT_EQ(entries[2]->getFileType(), LFile::FILE_TYPE_FOLDER);
    // The announced type and the directory flag are separate: reading type 6 leaves the flag
    // false, while the sender tests set the flag themselves.
    EXPECT_FALSE(entries[2]->isDirectory());
    ASSERT_EQ(entries[2]->getFileList().size(), 1u);
    EXPECT_EQ(entries[2]->getFileList()[0].getFileName(), "x/y.bin");
    EXPECT_EQ(entries[2]->getFileList()[0].getFileSize(), 7);
    EXPECT_EQ(entries[2]->getFileId(), "c");
    // Text that cannot be parsed gives an empty list and no exception, unlike a name that is too
    // long, which throws OfferRefused.
    EXPECT_TRUE(StreamReceiver::entriesFromHeader("not json").empty());
}

TEST(StreamHeader, GreetingAddressUnderEitherSpelling) {
    for (const char* key : {"devIP", "devIp"}) {
        const QByteArray json = QByteArray(R"({")") + key +
                                R"(":"10.1.2.3","devName":"PC","dataVersion":2,"chargeStatus":-1})";
        const Device d = Device::fromGreeting(json);
        EXPECT_EQ(d.getDevIp(), "10.1.2.3") << key;
        EXPECT_EQ(d.getDevName(), "PC");
        EXPECT_EQ(d.getDataVersion(), 2);
        EXPECT_EQ(d.getChargeStatus(), -1);
    }
}

TEST(StreamHeader, GreetingWritesTheAddressUnderBothSpellings) {
    Device self;
    self.setDevIp("10.1.2.3");
    self.setDevName(QString::fromUtf8("书房"));
    self.setDataVersion(4);
    // Parsed as plain JSON first, because reading it back through fromGreeting would succeed with
    // either one of the two keys present.
    const QJsonObject o = QJsonDocument::fromJson(self.toGreeting()).object();
    EXPECT_EQ(o.value("devIp").toString(), "10.1.2.3");
    EXPECT_EQ(o.value("devIP").toString(), "10.1.2.3");
    const Device back = Device::fromGreeting(self.toGreeting());
    EXPECT_EQ(back.getDevIp(), "10.1.2.3");
    EXPECT_EQ(back.getDevName(), self.getDevName());
    EXPECT_EQ(back.getDataVersion(), 4);
}

TEST(StreamHeader, SenderAnnouncesFoldersWithTheirFilesAndFreshIds) {
    QTemporaryDir dir;
    write(dir.path() + "/pics/a.jpg", 10);
    write(dir.path() + "/pics/sub/b.jpg", 20);
    QDir().mkpath(dir.path() + "/pics/empty");
    write(dir.path() + "/note.txt", 3);
    LFile folder, file;
    folder.setFileName("pics");
    folder.setPath(dir.path() + "/pics");
    folder.setIsDirectory(true);
    file.setFileName("note.txt");
    file.setPath(dir.path() + "/note.txt");
    file.setFileSize(3);
    Device to;
    to.setDevName("Phone");
    const QJsonObject header =
        QJsonDocument::fromJson(StreamSender::buildHeader(Device(), to, {&folder, &file})).object();
    const QJsonArray files = header.value("files").toArray();
    ASSERT_EQ(files.size(), 2);
    const QJsonObject f0 = files[0].toObject(), f1 = files[1].toObject();
    EXPECT_EQ(f0.value("fileType").toInt(), 6);
    // The folder's own size was never set: 30 is the sum of the files found by the walk, 10 for
    // a.jpg and 20 for sub/b.jpg.
    EXPECT_EQ(f0.value("length").toInteger(), 30);
    // buildHeader writes its findings back into the entries it is given, here the total size and
    // further down the id.
    EXPECT_EQ(folder.getFileSize(), 30);
    EXPECT_EQ(f0.value("toUser").toString(), "Phone");
    const QJsonArray children = f0.value("children").toArray();
    // Two children and not three: "pics/empty" holds no file, so nothing in the list stands for
    // it. Names are relative to the folder, with a slash between levels.
    ASSERT_EQ(children.size(), 2);
    EXPECT_EQ(children[0].toObject().value("name").toString(), "a.jpg");
    EXPECT_EQ(children[1].toObject().value("name").toString(), "sub/b.jpg");
    EXPECT_EQ(children[1].toObject().value("length").toInteger(), 20);
    EXPECT_EQ(f1.value("fileType").toInt(), 5);
    EXPECT_FALSE(f1.contains("children"));
    const QRegularExpression id("^[0-9a-f]{32}$");
    EXPECT_TRUE(id.match(f0.value("fileId").toString()).hasMatch());
    // The id in the header and the one kept in the entry must agree, because a receiver that stops
    // an entry sends back the announced id.
    EXPECT_EQ(f0.value("fileId").toString(), folder.getFileId());
    EXPECT_NE(folder.getFileId(), file.getFileId());
    EXPECT_TRUE(header.value("toDevice").toObject().contains("devName"));
}

// The header is written as the walk goes, without a tree; its bytes must still be those of
// QJsonDocument for the tree the sender used to build, names of every kind and sizes beyond
// 32 bits included.
TEST(StreamHeader, HeaderBytesAreQtsIndentedTextOfTheSameTree) {
    QTemporaryDir dir;
    const QString root = dir.path() + "/相册 \"2024\"";
    const QStringList names = {"旅行/北京 😀.jpg", "back\\slash", "tab\there", "new\nline",
                               "ctrl\x01\x1f",    "quote\"d",    "ünïcødé/ø", "zero"};
    // Sizes are the names' lengths in UTF-16 units, so they differ between most files without a
    // table. "旅行/北京 😀.jpg" gives 12, the emoji counting as two; "zero" is left empty to cover a
    // file without data.
    for (const QString& name : names)
        write(root + "/" + name, name == "zero" ? 0 : int(name.size()));
    // Folders without files serve twice: inside the big folder they must add no child, and "empty"
    // is also announced as an entry of its own.
    QDir().mkpath(root + "/empty/inside");
    {
        QFile big(root + "/big.bin"); // sparse: above 4 GiB without the disk space
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // 5368709127 bytes; cut to 32 bits it would read 1073741831, so a narrow integer anywhere
        // on the way shows up in the length and in the total.
        ASSERT_TRUE(big.resize((5LL << 30) + 7));
    }
    write(dir.path() + "/単独.txt", 9);
    LFile folder, file, emptyFolder;
    folder.setFileName("相册 \"2024\"");
    folder.setPath(root);
    folder.setIsDirectory(true);
    emptyFolder.setFileName("empty");
    emptyFolder.setPath(root + "/empty");
    emptyFolder.setIsDirectory(true);
    file.setFileName("単独.txt");
    file.setPath(dir.path() + "/単独.txt");
    file.setFileSize(9);
    Device from, to;
    from.setDevName("办公室");
    from.setDevIp("10.0.0.2");
    from.setChargeStatus(-1);
    to.setDevName("Ann's \"phone\"");
    to.setDevPort(5856);

    const QByteArray header = StreamSender::buildHeader(from, to, {&folder, &file, &emptyFolder});

    QJsonArray files;
    // The expected tree can be built only after buildHeader has run, since the ids, the folder
    // sizes and the file lists used here are filled in by that call.
    for (const LFile* e : {&folder, &file, &emptyFolder}) {
        // The order of insertion does not matter: QJsonObject keeps its keys sorted, so the sender
        // has to write its members in that same order for the bytes to match.
        QJsonObject o{{"fileId", e->getFileId()},
                      {"toUser", to.getDevName()},
                      {"name", e->getFileName()},
                      {"length", e->getFileSize()}};
        if (e->getFileType() == LFile::FILE_TYPE_FOLDER) {
            QJsonArray children;
            for (const LFile& c : e->getFileList())
                children.append(QJsonObject{
                    {"name", c.getFileName()}, {"length", c.getFileSize()}, {"fileType", 5}});
            o.insert("fileType", 6);
            // Inserted even when the list is empty, so a folder without files must still be
            // written with an empty "children" array.
            o.insert("children", children);
        } else {
            o.insert("fileType", 5);
        }
        files.append(o);
    }
    const QJsonObject tree{
        {"fromDevice", from.toJsonObject()}, {"toDevice", to.toJsonObject()}, {"files", files}};
    EXPECT_EQ(header, QJsonDocument(tree).toJson());
    // The eight names plus big.bin make nine; the empty folders add nothing.
    EXPECT_EQ(folder.getFileList().size(), size_t(names.size()) + 1);
    long long total = (5LL << 30) + 7;
    for (const QString& name : names)
        total += name == "zero" ? 0 : name.size();
    EXPECT_EQ(folder.getFileSize(), total);
    EXPECT_TRUE(emptyFolder.getFileList().empty());
    EXPECT_EQ(emptyFolder.getFileSize(), 0);
}

// The receiver reads the plain form in place and anything else through a tree; both must give
// the same entries, and the headers senders write must take the fast way.
TEST(StreamHeader, InPlaceReadingGivesTheEntriesOfTheTree) {
    QTemporaryDir dir;
    const QString root = dir.path() + "/照片";
    for (const QString& name :
         QStringList{"北京/天安门 😀.jpg", "quote\"d", "back\\slash", "tab\tname"})
        write(root + "/" + name, 3);
    QDir().mkpath(root + "/empty");
    LFile folder, file;
    folder.setFileName("照片");
    folder.setPath(root);
    folder.setIsDirectory(true);
    file.setFileName("单个.txt");
    // The size is merely announced, no such file exists. 2^53 is the point past which a double no
    // longer holds every whole number.
    file.setFileSize(qint64(1) << 53);
    const QByteArray written = StreamSender::buildHeader(Device(), Device(), {&folder, &file});
    QByteArray control = written;
    // Works on the encoded text, where the tab is a backslash and a "t". Were nothing replaced,
    // the header would stay plain and its case below would fail.
    control.replace("tab\\tname", "ctrl\\u0001name"); // Qt's escape for a control character

    // `plain` tells whether the in-place reader must accept the text. When it is false the reader
    // returns no value at all, which differs from an empty list: a header without "files" is plain
    // and yields zero entries.
    const struct {
        const char* what;
        QByteArray header;
        bool plain;
    } cases[] = {
        {"as the sender writes it", written, true},
        {"a name with a control character", control, false},
        {"sizes, types and ids of every kind",
         filesHeader(R"([{"fileId": "a", "fileType": 5, "name": "n", "length": 9007199254740993},
             {"fileId": "b", "fileType": 1099511627776, "name": "huge type", "length": -5},
             {"fileType": 6, "name": "folder", "length": 3, "toUser": "x", "extra": [1, {"k": null}],
              "children": [{"name": "c1", "length": 1, "fileType": 5, "fileId": "skip"},
                           {"name": "no type", "length": 2},
                           {"length": 0, "children": [1, 2]}]},
             {"fileType": 5, "name": "file with children", "children": [{"name": "x"}]},
             {}])"),
         true},
        {"no files", R"({"fromDevice": {}})", true},
        {"length as numeric text", filesHeader(R"([{"name": "t", "length": "123"}])"), false},
        {"length with a fraction", filesHeader(R"([{"name": "t", "length": 12.7}])"), false},
        {"type as a double",
         filesHeader(R"([{"fileType": 6.0, "length": 1, "children": [{"length": 1}]}])"), false},
        {"name that is a number", filesHeader(R"([{"name": 5}])"), false},
        {"a child that is no object",
         filesHeader(R"([{"fileType": 6, "children": [1, {"name": "b"}]}])"), false},
        {"children that are no array", filesHeader(R"([{"fileType": 6, "children": {}}])"), false},
        {"repeated member", filesHeader(R"([{"name": "first", "name": "second"}])"), false},
        {"repeated files", R"({"files": [{"name": "a"}], "files": [{"name": "b"}]})", false},
        {"files that are no array", R"({"files": {"name": "a"}})", false},
        {"an entry that is no object", filesHeader(R"([{"name": "a"}, 7])"), false},
        {"top-level array", R"([{"files": []}])", false},
        {"broken JSON", filesHeader(R"([{"name": "a"},])"), false},
        {"cut short", written.left(written.size() / 2), false},
        {"not JSON at all", "1101", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // described() frees what it is given, so the header is read afresh for each of the three
        // comparisons.
        const QStringList tree = described(StreamReceiver::entriesFromHeaderTree(c.header));
        std::optional<std::vector<LFile*>> inPlace =
            StreamReceiver::entriesFromPlainHeader(c.header);
        EXPECT_EQ(inPlace.has_value(), c.plain);
        if (inPlace) {
            EXPECT_EQ(described(*inPlace).join('\n').toStdString(), tree.join('\n').toStdString());
        }
        // Checked for the refused forms too: whichever way the text was read, the caller must get
        // what the tree gives, broken JSON included.
        EXPECT_EQ(described(StreamReceiver::entriesFromHeader(c.header)), tree);
    }
}

// A name is bounded as the system bounds a path, in UTF-8 bytes once unescaped, for an entry and
// for a folder's file, read in place and through the tree alike; a longer one refuses the whole
// offer before a text is made of it.
TEST(StreamHeader, NamesLongerThanTheSystemTakesRefuseTheOffer) {
    const QByteArray a4096(4096, 'a'), a4097(4097, 'a');
    const QByteArray wide4096 = QByteArray("\xc3\xa9").repeated(2048); // é: two bytes each
    // In JSON "\/" stands for a single slash, so this name fills 8192 bytes of text but 4096 once
    // unescaped. A bound applied to the raw text would wrongly refuse it.
    const QByteArray escaped4096 = QByteArray("\\/").repeated(4096);   // one byte each
    const QByteArray escaped4097 = QByteArray("\\/").repeated(4097);
    const auto entry = [](const QByteArray& name) {
        return filesHeader(R"([{"fileId":"a","fileType":5,"name":")" + name + R"(","length":1}])");
    };
    const auto child = [](const QByteArray& name) {
        return filesHeader(R"([{"fileId":"a","fileType":6,"name":"d","length":1,"children":[)"
                           R"({"name":")" +
                           name + R"(","length":1,"fileType":5}]}])");
    };
    // Outside the plain form, so read through the tree: a fraction in the length.
    const auto treeEntry = [](const QByteArray& name) {
        return filesHeader(R"([{"fileId":"a","fileType":5,"name":")" + name +
                           R"(","length":1.0}])");
    };
    const struct Case {
        const char* what;
        QByteArray header;
        bool refused;
    } cases[] = {
        {"an entry's name of 4096 bytes", entry(a4096), false},
        {"an entry's name of 4097 bytes", entry(a4097), true},
        {"a name of 4096 bytes in 2048 characters", entry(wide4096), false},
        {"a name of 4097 bytes with a wide character", entry(wide4096 + "a"), true},
        {"a name of 4096 escaped bytes", entry(escaped4096), false},
        {"a name of 4097 escaped bytes", entry(escaped4097), true},
        {"a folder file's name of 4096 bytes", child(a4096), false},
        {"a folder file's name of 4097 bytes", child(a4097), true},
        {"a name of 4096 bytes in the tree", treeEntry(a4096), false},
        {"a name of 4097 bytes in the tree", treeEntry(a4097), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.refused) {
            EXPECT_THROW(StreamReceiver::entriesFromHeader(c.header), OfferRefused);
            continue;
        }
        const QStringList got = described(StreamReceiver::entriesFromHeader(c.header));
        // Must stop the test here, because last() on an empty list is not allowed.
        ASSERT_FALSE(got.isEmpty());
        // The last line is the child's in the folder cases and the entry's own otherwise; trimming
        // drops the child's indent and the section before the first bar is the name. Counting in
        // UTF-8 makes the 2048 two-byte characters come to 4096.
        EXPECT_EQ(got.last().trimmed().section('|', 0, 0).toUtf8().size(), 4096);
    }
}

// What a header makes is taken from the offer's budget as it is made, counted as the heap holds
// it (entries, their files' list, names), in place and through the tree; an offer that would
// take more than is left is refused, and what it took goes back.
TEST(StreamHeader, AHeaderTakesWhatItsEntriesHoldFromTheBudget) {
    constexpr int kChildren = 20000;
    QByteArray children;
    for (int i = 0; i < kChildren; ++i)
        children += QByteArray(i ? "," : "") + R"({"name":"photos/2024/picture-)" +
                    QByteArray::number(i) + R"(.jpg","length":1,"fileType":5})";
    const QByteArray plain = filesHeader(R"([{"fileId":"a","fileType":6,"name":"d","length":1,)"
                                         R"("children":[)" +
                                         children + "]}]");
    QByteArray tree = plain;
    // Matches the children alone, since the folder's own length is followed by "children". A
    // fraction in the length is enough to send the header through the tree.
    tree.replace(R"("length":1,"fileType":5})", R"("length":1.0,"fileType":5})");
    for (const QByteArray& header : {plain, tree}) {
        SCOPED_TRACE(header == plain ? "in place" : "through the tree");
        OfferBudget roomy(qint64(64) << 20);
        {
            // Declared before the entries so that it outlives them: they are destroyed first, then
            // the claim gives its bytes back, and the budget must read 0 after the block.
            std::optional<OfferBudget::Claim> claim = roomy.open("10.0.0.1");
            ASSERT_TRUE(claim);
            const auto entries = owned(StreamReceiver::entriesFromHeader(header, &*claim));
            ASSERT_EQ(entries.size(), 1u);
            ASSERT_EQ(entries[0]->getFileList().size(), size_t(kChildren));
            // Each file of the folder is an entry in its list and a name of some 30 characters.
            const qint64 least = qint64(kChildren) * qint64(sizeof(LFile) + 60);
            EXPECT_GE(claim->held(), least);
            EXPECT_LE(claim->held(), 3 * least);
            EXPECT_EQ(roomy.inUse(), claim->held());
        }
        EXPECT_EQ(roomy.inUse(), 0);

        // Room for the list of files alone: their names no longer fit, so the refusal has to come
        // while the header is being read.
        OfferBudget tight(qint64(kChildren) * qint64(sizeof(LFile)));
        std::optional<OfferBudget::Claim> claim = tight.open("10.0.0.1");
        ASSERT_TRUE(claim);
        EXPECT_THROW(StreamReceiver::entriesFromHeader(header, &*claim), OfferRefused);
    }
}

// A text outside the plain form is read through a tree that holds far more than the text (a
// list of short lists most of all): what the tree may hold is taken before it is built.
TEST(StreamHeader, AHeaderReadThroughTheTreeTakesWhatTheTreeMayHold) {
    // 262144 lists of four bytes with their comma, about 1 MiB of text. Entries that are arrays
    // and not objects are outside the plain form.
    const QByteArray lists =
        filesHeader("[" + QByteArray("[0],").repeated(1 << 18).chopped(1) + "]");
    OfferBudget budget(qint64(16) << 20); // ten times the text and more
    std::optional<OfferBudget::Claim> claim = budget.open("10.0.0.1");
    ASSERT_TRUE(claim);
    EXPECT_THROW(StreamReceiver::entriesFromHeader(lists, &*claim), OfferRefused);
    // Zero also shows that a refused request books nothing, not even the part that would have
    // fitted.
    EXPECT_EQ(claim->held(), 0); // the tree's share was never taken
}
