/*
 * Checks the rows MessageDB hands back: which ones a page holds, what deleting hides, how texts
 * survive encryption and quoting, and how a file entry changes when its transfer ends. The tests
 * add rows, keep their own list of what should remain visible, and compare ids and fields with
 * queryRows(). Where rows are hidden or encoded, RawFile looks into the table itself, since a
 * deleted row is marked with isdel = -1 and stays in the file. The expected lists depend on
 * insertion order, because pages return rows in that order.
 */
#include "HistoryFixture.h"

#include "crypto/mUtils.h"

#include <QRegularExpression>

#include <algorithm>

namespace {
// ---- Paging: pages count from the newest end, each page oldest first.

struct PageCase {
    // pageIndex 0 is the newest page, and higher numbers go back in time.
    int stored, pageSize, pageIndex;
    int first, count; // the rows the page holds, by insertion position
};
// Found by GoogleTest through the argument type, so a failing case is shown as readable numbers
// instead of raw bytes.
void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.stored << " rows, size " << c.pageSize << ", page " << c.pageIndex;
}

class HistoryPagingTest : public HistoryTest, public ::testing::WithParamInterface<PageCase> {};

// Page borders are counted from the oldest row, so the newest page takes the remainder. With 25
// rows and size 10 there are three pages: page 2 holds rows 0 to 9, page 1 holds 10 to 19, and
// page 0 holds just 20 to 24.
TEST_P(HistoryPagingTest, PageHoldsItsRowsOldestFirst) {
    const PageCase c = GetParam();
    MessageDB store;
    const auto added = addTexts(store, c.stored);
    const auto page = store.queryRows(c.pageSize, c.pageIndex);
    const std::vector<MessageRow> expected(added.begin() + c.first,
                                           added.begin() + c.first + c.count);
    EXPECT_EQ(idsOf(page), idsOf(expected));
    // The size check above does not stop the test, so the smaller of the two counts keeps the loop
    // inside both lists when a page comes back with the wrong length.
    for (qsizetype i = 0; i < std::min<qsizetype>(page.size(), c.count); ++i)
        EXPECT_EQ(page[i].message, expected[i].message);
}

// Besides partial pages, the cases cover exact multiples, where page 0 is full (30 rows give 20 to
// 29), and indexes past the oldest page, which must give nothing rather than repeat rows.
INSTANTIATE_TEST_SUITE_P(
    Examples, HistoryPagingTest,
    ::testing::Values(PageCase{0, 10, 0, 0, 0},                                // empty table
                      PageCase{25, 10, 0, 20, 5}, PageCase{25, 10, 1, 10, 10}, //
                      PageCase{25, 10, 2, 0, 10}, PageCase{25, 10, 3, 0, 0},   //
                      PageCase{21, 10, 0, 20, 1}, PageCase{21, 10, 1, 10, 10}, //
                      PageCase{21, 10, 2, 0, 10},                              //
                      PageCase{30, 10, 0, 20, 10}, PageCase{30, 10, 2, 0, 10}, //
                      PageCase{30, 10, 3, 0, 0},                               //
                      PageCase{10, 10, 0, 0, 10}, PageCase{10, 10, 1, 0, 0},   //
                      PageCase{7, 3, 0, 6, 1}, PageCase{7, 3, 1, 3, 3},        //
                      PageCase{7, 3, 2, 0, 3}));

TEST_F(HistoryTest, ScrollingBackWalksEveryRowOnceUpToTheOldest) {
    MessageDB store;
    const auto added = addTexts(store, 25);
    std::vector<int> sizes;
    QStringList shown; // as the chat list holds them: each page goes in above the last
    // Three pages hold all 25 rows. The two further indexes check that scrolling past the oldest
    // row adds nothing to the list.
    for (int index = 0; index < 5; ++index) {
        const auto page = store.queryRows(10, index);
        sizes.push_back(int(page.size()));
        shown = idsOf(page) + shown;
    }
    EXPECT_EQ(sizes, (std::vector<int>{5, 10, 10, 0, 0}));
    EXPECT_EQ(shown, idsOf(added));
}

TEST_F(HistoryTest, SizeThatIsNotPositiveGivesNoRows) {
    MessageDB store;
    addTexts(store, 3);
    EXPECT_TRUE(store.queryRows(0, 0).isEmpty());
    // SQLite reads a negative LIMIT as no limit at all, so a size of -10 passed on as it is would
    // return the whole table.
    EXPECT_TRUE(store.queryRows(-10, 0).isEmpty());
}

// ---- Soft deletes.

TEST_F(HistoryTest, DeletedRowStaysMarkedAndNoPageHasIt) {
    MessageDB store;
    auto added = addTexts(store, 12);
    // Copied before the erase below, which moves later rows into this place; a reference would
    // then name the wrong row.
    const MessageRow gone = added[5];
    store.deleteMessage(gone.id);
    added.erase(added.begin() + 5);

    EXPECT_EQ(store.visibleCount(), 11);
    // Pages are cut from the visible rows alone. The 11 that remain split into 10 on page 1 and 1
    // on page 0; if the marked row still took a place, page 1 would come up one short.
    EXPECT_EQ(idsOf(store.queryRows(10, 1)) + idsOf(store.queryRows(10, 0)), idsOf(added));
    RawFile raw(historyFile());
    EXPECT_EQ(raw.one("select count(*) from message").toInt(), 12);
    EXPECT_EQ(raw.one("select isdel from message where id = ?", {gone.id}).toInt(), -1);
    EXPECT_EQ(raw.one("select count(*) from message where isdel = 0").toInt(), 11);
}

TEST_F(HistoryTest, AfterDeletingAllOnlyNewRowsShow) {
    MessageDB store;
    addTexts(store, 15);
    store.deleteAllMessage();
    EXPECT_EQ(store.visibleCount(), 0);
    for (int index = 0; index < 3; ++index)
        EXPECT_TRUE(store.queryRows(10, index).isEmpty()) << "page " << index;
    {
        RawFile raw(historyFile());
        EXPECT_EQ(raw.one("select count(*) from message where isdel = -1").toInt(), 15);
    }
    const MessageRow fresh = textRow("after the clean-up");
    store.addMessage(fresh);
    // The 15 marked rows must not shift the paging either: the new row is alone on page 0.
    EXPECT_EQ(idsOf(store.queryRows(10, 0)), QStringList{fresh.id});
}

// The three entries of the window's delete menu: everything, the texts, the files. The window
// marks each bubble of the kind it removes, or the whole table at once.
struct MenuCase {
    const char* entry;
    // A plain function pointer is enough because the lambdas in the cases below capture nothing.
    bool (*removes)(const MessageRow&);
    // Chooses deleteAllMessage() in place of one deleteMessage() call for each matching row.
    bool wholeTable;
};
void PrintTo(const MenuCase& c, std::ostream* os) {
    *os << c.entry;
}

class HistoryMenuTest : public HistoryTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(HistoryMenuTest, DeleteEntryLeavesTheOtherKind) {
    const MenuCase c = GetParam();
    MessageDB store;
    // Four texts and three file entries, mixed so that the survivors are not neighbours. Removing
    // the texts must leave 3 rows visible and 4 marked; removing the files leaves 4 and 3.
    const std::vector<MessageRow> added = {
        textRow("t0"),           fileRow("f0.txt", 10), textRow("t1", false),      textRow("t2"),
        fileRow("f1", 0, false), textRow("t3"),         fileRow("f2.zip", 1 << 20)};
    for (const MessageRow& row : added)
        store.addMessage(row);
    if (c.wholeTable)
        store.deleteAllMessage();
    std::vector<MessageRow> kept;
    // Builds the expected list and deletes in one pass. For the whole-table case the rows are
    // already marked, so the loop then only sorts out that nothing is kept.
    for (const MessageRow& row : added) {
        if (!c.removes(row))
            kept.push_back(row);
        else if (!c.wholeTable)
            store.deleteMessage(row.id);
    }
    EXPECT_EQ(store.visibleCount(), int(kept.size()));
    EXPECT_EQ(idsOf(store.queryRows(10, 0)), idsOf(kept));
    RawFile raw(historyFile());
    EXPECT_EQ(raw.one("select count(*) from message where isdel = -1").toInt(),
              int(added.size() - kept.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Menu, HistoryMenuTest,
    ::testing::Values(
        MenuCase{"all messages", [](const MessageRow&) { return true; }, true},
        MenuCase{"text messages", [](const MessageRow& r) { return !r.isFileEntry(); }, false},
        MenuCase{"file messages", [](const MessageRow& r) { return r.isFileEntry(); }, false}));

// ---- Texts: kept as hex under the storage key, read back as they were.

QString repeated(const QString& unit, int times) {
    QString out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

TEST_F(HistoryTest, TextIsStoredAsHexAndReadBackEqual) {
    const QString texts[] = {
        QStringLiteral("hello"),
        QString(),
        QStringLiteral("你好，世界。今天下午三点开会，请准时参加！"),
        QStringLiteral("🙂👍🏽 family 👨‍👩‍👧 flag 🇨🇳 done"),
        QStringLiteral("line one\nline two\ttabbed\r\n"),
        repeated(QStringLiteral("历史记录🙂abcd"), 10000), // 100 000 characters
    };
    // size() counts UTF-16 units. The repeated piece has 4 Chinese characters, an emoji that takes
    // two units and 4 letters, so 10 units times 10000.
    ASSERT_EQ(texts[5].size(), 100000);
    MessageDB store;
    std::vector<MessageRow> added;
    for (const QString& text : texts) {
        added.push_back(textRow(text));
        store.addMessage(added.back());
    }
    // Set between writing and reading, so a store that used the chat key for either step would
    // fail to give the texts back.
    config.messageKey = QStringLiteral("a chat key the user set later"); // not the storage key

    RawFile raw(historyFile());
    const QRegularExpression lowerHex("^[0-9a-f]+$");
    const auto page = store.queryRows(10, 0);
    ASSERT_EQ(page.size(), qsizetype(added.size()));
    for (size_t i = 0; i < added.size(); ++i) {
        SCOPED_TRACE(i);
        const QByteArray stored =
            raw.one("select message from message where id = ?", {added[i].id}).toByteArray();
        const qsizetype utf8 = texts[i].toUtf8().size();
        // Padding always adds at least one byte, so a length that is a multiple of 16 gets a whole
        // extra block. An empty text gives 32 digits, and the long one, at 20 bytes per piece,
        // gives 32 * (200000 / 16 + 1) = 400032.
        EXPECT_EQ(stored.size(), 32 * (utf8 / 16 + 1));
        EXPECT_TRUE(lowerHex.match(QString::fromLatin1(stored)).hasMatch());
        EXPECT_EQ(stored, mUtils::encMessage(texts[i], Config::storageKey()));
        EXPECT_EQ(page[qsizetype(i)].message, texts[i]);
    }
}

// ---- Hostile texts go in as values, never as statement text.

TEST_F(HistoryTest, QuotesAndStatementsAreStoredLiterally) {
    // The samples try closing quotes, comment marks, names that look like placeholders, wildcards,
    // and a zero character that would cut the text short if it were handled as a C string.
    const QString hostile[] = {
        QStringLiteral("Robert'); DROP TABLE message;--"),
        QStringLiteral("\" OR 1=1 --"),
        QStringLiteral("x' OR isdel = false; UPDATE message SET isdel = -1; --"),
        QStringLiteral(":message :uuid ? ?1 @a $b"),
        QStringLiteral("100% _like_ \\ back\\slash '' \"\""),
        QStringLiteral("nul") + QChar(0) + QStringLiteral("inside"),
    };
    MessageDB store;
    std::vector<MessageRow> added;
    for (const QString& text : hostile) {
        MessageRow asText = textRow(text);
        asText.deviceName = text;
        MessageRow asFile = fileRow(text, 42);
        asFile.deviceName = text;
        // The UUID in front keeps the key unique, while the text behind it tests the id in
        // inserts, updates and lookups.
        asFile.id = Utils::getUUID() + text; // even the key
        for (const MessageRow& row : {asText, asFile}) {
            added.push_back(row);
            store.addMessage(row);
        }
    }
    // No row has this id. Pasted into the statement it would make the condition true for each row
    // and hide them all, which the count of 12 below would reveal.
    store.deleteMessage(QStringLiteral("nothing' OR '1'='1"));
    MessageRow ended = added[3]; // the second file entry
    ended.completed = ended.transferEnded = true;
    ended.filePath = QStringLiteral("/tmp/it's \"here\"; DELETE FROM message");
    store.updateMessage(ended);
    // The expected list takes the new state too, so the loop below checks the changed path along
    // with the untouched rows.
    added[3] = ended;

    EXPECT_EQ(store.visibleCount(), int(added.size()));
    const auto page = store.queryRows(int(added.size()), 0);
    ASSERT_EQ(page.size(), qsizetype(added.size()));
    for (size_t i = 0; i < added.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(page[qsizetype(i)].id, added[i].id);
        EXPECT_EQ(page[qsizetype(i)].message, added[i].message);
        EXPECT_EQ(page[qsizetype(i)].deviceName, added[i].deviceName);
        EXPECT_EQ(page[qsizetype(i)].filePath, added[i].filePath);
    }
    RawFile raw(historyFile());
    // added[1] is the file entry made from the first sample. File names are stored in clear, so
    // the raw column can be compared directly; added[0] would show hex.
    EXPECT_EQ(raw.one("select message from message where id = ?", {added[1].id}).toString(),
              hostile[0]);
}

// ---- File entries: added when the transfer starts, rewritten when it ends.

TEST_F(HistoryTest, FileEntryTakesItsEndStateWhenTheTransferEnds) {
    MessageDB store;
    const MessageRow done = fileRow("report.pdf", 1536);
    // The size is 21474836480, whose low 32 bits are all zero, so cutting it to a 32-bit integer
    // anywhere on the way would turn it into 0.
    const MessageRow failed = fileRow("movie.mkv", 5LL << 32);
    const MessageRow interrupted = fileRow("photos", 0, false); // the program ended meanwhile
    const MessageRow text = textRow("sent meanwhile");
    for (const MessageRow& row : {done, failed, interrupted, text})
        store.addMessage(row);
    const auto before = store.queryRows(10, 0);
    ASSERT_EQ(before.size(), 4);

    // The end state goes into a copy with the same id, and that id is what ties the update to the
    // row already stored.
    MessageRow doneEnd = done;
    doneEnd.transferEnded = doneEnd.completed = true;
    doneEnd.filePath = box.home() + "/Corvane/report.pdf";
    store.updateMessage(doneEnd);
    MessageRow failedEnd = failed;
    failedEnd.transferEnded = true;
    failedEnd.filePath = box.home() + "/movie.mkv"; // a sent entry: its source
    failedEnd.toUser = "10.77.0.2:5856";            // and the peer it goes to again
    store.updateMessage(failedEnd);

    const auto after = store.queryRows(10, 0);
    ASSERT_EQ(after.size(), 4);
    EXPECT_TRUE(after[0].completed);
    EXPECT_TRUE(after[0].transferEnded);
    EXPECT_EQ(after[0].filePath, doneEnd.filePath);
    EXPECT_EQ(after[0].message, "report.pdf");
    EXPECT_EQ(after[0].fileSize, 1536);
    EXPECT_EQ(after[0].fileSizeStr, "1.5KB");
    EXPECT_EQ(after[0].createTime, before[0].createTime);
    // The row keeps the time of its adding, so ending a transfer does not move the entry to
    // another place in the history.
    EXPECT_EQ(after[0].timeStamp, before[0].timeStamp);

    // Two flags are needed to tell the outcomes apart: ended without completed is a failure, while
    // the interrupted entry checked below has neither set.
    EXPECT_FALSE(after[1].completed);
    EXPECT_TRUE(after[1].transferEnded);
    EXPECT_EQ(after[1].fileSize, 5LL << 32);
    EXPECT_EQ(after[1].filePath, failedEnd.filePath);
    EXPECT_EQ(after[1].toUser, "10.77.0.2:5856");
    EXPECT_EQ(after[0].toUser, "");

    // The untouched rows are as they were; a folder comes back as a file.
    EXPECT_EQ(after[2], before[2]);
    EXPECT_FALSE(after[2].completed);
    EXPECT_FALSE(after[2].transferEnded);
    EXPECT_TRUE(after[2].isFile);
    EXPECT_EQ(after[3], before[3]);
    EXPECT_EQ(after[3].message, "sent meanwhile");
}

TEST_F(HistoryTest, UpdateMakesADeletedRowVisibleAgain) {
    MessageDB store;
    MessageRow file = fileRow("late.bin", 7);
    store.addMessage(file);
    store.deleteMessage(file.id);
    ASSERT_EQ(store.visibleCount(), 0);
    file.transferEnded = true;
    // The deletion went by id alone, so this copy still has its old isdel. A user may delete an
    // entry while its transfer runs; the update at the end writes the row as visible and brings it
    // back.
    store.updateMessage(file);
    const auto page = store.queryRows(10, 0);
    ASSERT_EQ(page.size(), 1);
    EXPECT_EQ(page[0].isdel, 0);
    EXPECT_TRUE(page[0].transferEnded);
}
} // namespace
