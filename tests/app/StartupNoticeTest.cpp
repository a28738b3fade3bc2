// The one notice the window shows at start-up: every finding in it, each once and in order,
// with what it stops and how to mend it.
#include "app/StartupNotice.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Parts = std::vector<QString>; // what one line of the notice must hold

// Sets a single finding; the others keep their defaults, which the first case of the table shows
// to produce no lines.
StartupFindings withTcpTaken(int port) {
    StartupFindings f;
    f.tcpPortTaken = port;
    return f;
}

StartupFindings everything() {
    StartupFindings f;
    // Each triple holds the setting, the text found in the file and the value used in its place.
    f.unreadable = {{"tcpPort", "abc", "5856"}, {"enc_data", "maybe", "false"}};
    f.tcpPortTaken = 5856;
    f.udpPortTaken = 4573;
    f.receiveFolder = Config::FolderState::NotAFolder;
    f.receivePath = "/home/u/notes.txt/";
    f.history = SqliteFile::Broken{"/h/message_v2.db", "/h/message_v2.db.broken-20260102-030405"};
    // An empty second path stands for a store that could not be moved aside. The last case then
    // expects the line to name the old path and to say that renaming failed, unlike the history
    // store above it.
    f.tokens = SqliteFile::Broken{"/h/token_list_new.db", ""};
    return f;
}

TEST(StartupNotice, SaysEveryFindingOnceInOrder) {
    struct Case {
        const char* what;
        StartupFindings found;
        std::vector<Parts> lines;
    };
    StartupFindings unset;
    unset.receiveFolder = Config::FolderState::Unset;
    StartupFindings unwritable;
    unwritable.receiveFolder = Config::FolderState::NotWritable;
    unwritable.receivePath = "/mnt/ro/Corvane/";
    StartupFindings tokensMoved;
    tokensMoved.tokens = SqliteFile::Broken{"/h/token_list_new.db", "/h/token_list_new.db.b-1"};
    // Advice follows a group of findings, not each one: with both ports taken, "换一个端口" comes once,
    // after the TCP and UDP lines. A single taken port thus gives two lines, and everything at
    // once gives ten.
    const Case cases[] = {
        {"nothing wrong", StartupFindings{}, {}},
        {"a taken TCP port", withTcpTaken(5856), {{"TCP", "5856"}, {"换一个端口"}}},
        {"no receive folder", unset, {{"没有设置文件接收目录"}, {"设置"}}},
        {"a receive folder that takes no files",
         unwritable,
         {{"/mnt/ro/Corvane/", "无法创建或无法写入"}, {"设置"}}},
        {"a token store moved aside",
         tokensMoved,
         {{"网页授权记录", "/h/token_list_new.db.b-1", "重新授权"}}},
        {"everything at once",
         everything(),
         {{"tcpPort", "abc", "5856"},
          {"enc_data", "maybe", "false"},
          {"保存一次"},
          {"TCP", "5856"},
          {"UDP", "4573"},
          {"换一个端口"},
          {"/home/u/notes.txt/", "是一个文件"},
          {"设置"},
          {"聊天记录", "/h/message_v2.db.broken-20260102-030405"},
          {"网页授权记录", "/h/token_list_new.db", "无法改名", "无法授权"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const QStringList lines = startupNotice(k.found);
        // Stops the test when the numbers differ, because the loop below uses the index of an
        // expected line to reach into the real ones.
        ASSERT_EQ(lines.size(), qsizetype(k.lines.size())) << lines.join('\n').toStdString();
        // Lines are compared by position, which checks their order; within a line the parts may
        // stand anywhere, so the wording around them can change.
        for (size_t i = 0; i < k.lines.size(); ++i)
            for (const QString& part : k.lines[i])
                EXPECT_TRUE(lines[i].contains(part))
                    << "line " << i << ": " << lines[i].toStdString() << " lacks "
                    << part.toStdString();
    }
}

} // namespace
