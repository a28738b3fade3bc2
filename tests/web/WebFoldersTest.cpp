// "/files": the folder browser of the web page, through the real service over loopback.
#include "WebService.h"
#include "base/ReceiveFolder.h"
#include "http/Response.h"
#include "support/Files.h"
#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// A local time as the listing must print it, and the same moment to stamp a file with.
struct Stamp {
    int year, month, day, hour, minute, second;
    QString text() const {
        char out[32];
        std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour,
                      minute, second);
        return QString::fromLatin1(out);
    }
    bool applyTo(const QString& path) const {
        std::tm local{};
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_sec = second;
        local.tm_isdst = -1;
        const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    }
};

struct Row {
    QString name;
    bool isDirectory;
    qint64 length;
    Stamp time;
};

// The entries of "/" as the listing must show them, found without Qt: visible folders (links to
// folders included), then visible files, each by character code.
QStringList rootNames() {
    std::vector<std::string> folders, files;
    for (const auto& e : std::filesystem::directory_iterator("/")) {
        const std::string name = e.path().filename().string();
        std::error_code ec;
        if (name[0] == '.')
            continue;
        if (std::filesystem::is_directory(e.path(), ec))
            folders.push_back(name);
        else if (std::filesystem::is_regular_file(e.path(), ec))
            files.push_back(name);
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    QStringList names;
    for (const auto* group : {&folders, &files})
        for (const std::string& name : *group)
            names << QString::fromStdString(name);
    return names;
}

QStringList namesOf(const QJsonArray& list) {
    QStringList names;
    for (const QJsonValue& v : list)
        names << v["name"].toString();
    return names;
}

// Other programs may add or remove entries of the root while a test runs: every entry that was
// there before and after the request is listed, in order and with its path, and nothing that
// was never there.
void expectRootListing(const QJsonArray& items, const QStringList& before, const char* why) {
    const QStringList after = rootNames();
    QStringList stable;
    for (const QString& name : before)
        if (after.contains(name))
            stable << name;
    QStringList listed, paths;
    for (const QJsonValue& v : items) {
        const QString name = v["name"].toString();
        EXPECT_TRUE(before.contains(name) || after.contains(name))
            << why << ": " << name.toStdString();
        if (!stable.contains(name))
            continue;
        listed << name;
        paths << v["path"].toString();
    }
    EXPECT_EQ(listed, stable) << why;
    QStringList expectedPaths;
    for (const QString& name : stable)
        expectedPaths << "/" + name;
    EXPECT_EQ(paths, expectedPaths) << why;
}

class WebFolders : public WebService {
protected:
    // Folders b, a, Zed; files A.txt, B.txt, a.txt, 照片.jpg; hidden entries; links to a folder,
    // to the folder itself, to a file and to nothing; a pipe.
    void SetUp() override {
        WebService::SetUp();
        ASSERT_TRUE(dir.isValid());
        for (const char* folder : {"b", "a/inner", "Zed", ".dir"})
            ASSERT_TRUE(QDir().mkpath(at(folder)));
        ASSERT_TRUE(writeFile(at("A.txt"), "AAA"));
        ASSERT_TRUE(writeFile(at("a.txt"), "aaaaaaaaaa"));
        ASSERT_TRUE(writeFile(at("B.txt")));
        ASSERT_TRUE(writeFile(at("照片.jpg"), "12345"));
        ASSERT_TRUE(writeFile(at(".hidden"), "h"));
        ASSERT_TRUE(QFile::link(at("a"), at("link")));
        ASSERT_EQ(::symlink(".", QFile::encodeName(at("loop")).constData()), 0);
        ASSERT_TRUE(QFile::link(at("A.txt"), at("flink")));
        ASSERT_TRUE(QFile::link(at("nowhere"), at("dead")));
        ASSERT_EQ(::mkfifo(QFile::encodeName(at("pipe")).constData(), 0600), 0);
        for (const Row& r : rows) {
            const bool throughLink = r.name == "link" || r.name == "loop" || r.name == "flink";
            ASSERT_TRUE(throughLink || r.time.applyTo(at(r.name))) << r.name.toStdString();
        }
        ASSERT_TRUE(folderTime.applyTo(root)); // last: the entries above changed it
    }

    QString at(const QString& name) const { return root + "/" + name; }
    QStringList rowNames() const {
        QStringList names;
        for (const Row& r : rows)
            names << r.name;
        return names;
    }

    QJsonObject list(const QJsonObject& body) {
        const QByteArray answer = post("/files", body);
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
        EXPECT_EQ(field(answer, "Content-Type"), Response::STREAM_CONTEXT_JSON.toUtf8());
        return jsonOf(answer);
    }

    // What a listing of the folder must hold after its back item, in order.
    QJsonArray expectedItems() const {
        QJsonArray items;
        for (const Row& r : rows)
            items.append(QJsonObject{{"isDirectory", r.isDirectory},
                                     {"isFile", !r.isDirectory},
                                     {"length", r.length},
                                     {"name", r.name},
                                     {"path", at(r.name)},
                                     {"time", r.time.text()}});
        return items;
    }

    QTemporaryDir dir;
    // As the working folder reads it, links resolved.
    const QString root = QDir(dir.path()).canonicalPath();
    const Stamp folderTime{2020, 1, 2, 3, 4, 5};
    const Stamp aTime{2021, 2, 3, 4, 5, 6};
    const Stamp bigATime{2022, 12, 31, 23, 59, 58};
    // Folders first, then files, each by character code: upper case before lower case, and
    // links as what they lead to.
    const std::vector<Row> rows = {
        {"Zed", true, 0, {2019, 6, 7, 8, 9, 10}},
        {"a", true, 0, aTime},
        {"b", true, 0, {2018, 7, 8, 9, 10, 11}},
        {"link", true, 0, aTime},
        {"loop", true, 0, folderTime},
        {"A.txt", false, 3, bigATime},
        {"B.txt", false, 0, {2023, 3, 4, 5, 6, 7}},
        {"a.txt", false, 10, {2017, 8, 9, 10, 11, 12}},
        {"flink", false, 3, bigATime},
        {"照片.jpg", false, 5, {2024, 2, 29, 12, 0, 0}},
    };
};

TEST_F(WebFolders, AFolderInOrderWithEveryField) {
    const QJsonObject answer = list({{"path", root}});
    EXPECT_EQ(answer["path"].toString(), root);
    QJsonArray items = answer["list"].toArray();
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(items.takeAt(0), QJsonObject({{"isDirectory", true},
                                            {"isFile", false},
                                            {"length", 0},
                                            {"name", "..."},
                                            {"path", root},
                                            {"time", 0}}));
    EXPECT_EQ(items, expectedItems()) << QJsonDocument(items).toJson().constData();
}

TEST_F(WebFolders, TheAnswerTextHasTheKeysInOrder) {
    const QByteArray body = bodyOf(post("/files", QJsonObject{{"path", at("b")}}));
    const QByteArray path = at("b").toUtf8();
    EXPECT_EQ(body,
              R"({"list":[{"isDirectory":true,"isFile":false,"length":0,"name":"...","path":")" +
                  path + R"(","time":0}],"path":")" + path + R"("})");
}

TEST_F(WebFolders, MovingUpAndFoldersThatAreNotThere) {
    const QStringList top = rootNames();
    const struct {
        QJsonObject body;
        QString path;      // the folder shown
        QStringList names; // of the entries after the back item
        const char* why;
    } cases[] = {
        {{{"path", at("a")}, {"isBack", true}}, root, rowNames(), "up from a"},
        {{{"path", at("a/inner/")}, {"isBack", true}}, at("a"), {"inner"}, "a trailing slash"},
        {{{"path", at("a")}, {"isBack", false}}, at("a"), {"inner"}, "isBack false"},
        {{{"path", at("no/such")}}, at("no/such"), {}, "a folder that is not there"},
        {{{"path", at("A.txt")}}, at("A.txt"), {}, "a file is no folder"},
        {{{"path", at("no/such")}, {"isBack", true}}, "/", top, "no parent to move up to"},
        {{{"path", "/usr"}, {"isBack", true}}, "/", top, "up to the root"},
        {{{"path", "/"}, {"isBack", true}}, "/", top, "up from the root stays there"},
        {{{"path", "/"}}, "/", top, "the root"},
    };
    for (const auto& c : cases) {
        const QJsonObject answer = list(c.body);
        EXPECT_EQ(answer["path"].toString(), c.path) << c.why;
        QJsonArray items = answer["list"].toArray();
        ASSERT_FALSE(items.isEmpty()) << c.why;
        EXPECT_EQ(items.takeAt(0)["path"].toString(), c.path) << c.why;
        if (c.path != "/") {
            EXPECT_EQ(namesOf(items), c.names) << c.why;
            continue;
        }
        expectRootListing(items, top, c.why);
    }
}

// Linux has one root: its entries take the place of the drives, named and found as usual.
TEST_F(WebFolders, TheRootListsItsEntries) {
    const QStringList names = rootNames();
    ASSERT_TRUE(names.contains("usr"));
    QJsonArray items = list({{"path", "/"}})["list"].toArray();
    ASSERT_FALSE(items.isEmpty());
    items.removeFirst();
    expectRootListing(items, names, "the root");
}

// No usable body: the program's working folder, under the path "".
TEST_F(WebFolders, WithoutAPathTheWorkingFolder) {
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(at("a")));
    const QByteArray notJson = post("/files", QByteArray("path=/etc"));
    const QJsonObject empty = list(QJsonObject{});
    const QJsonObject up = list({{"isBack", true}});
    QDir::setCurrent(before);

    for (const QJsonObject& answer : {jsonOf(notJson), empty}) {
        EXPECT_EQ(answer["path"], QJsonValue(""));
        const QJsonArray items = answer["list"].toArray();
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0]["path"], QJsonValue(""));
        EXPECT_EQ(items[1]["name"], QJsonValue("inner"));
        EXPECT_EQ(items[1]["path"], QJsonValue(at("a/inner")));
    }
    EXPECT_EQ(up["path"].toString(), root);
    QJsonArray items = up["list"].toArray();
    ASSERT_FALSE(items.isEmpty());
    items.removeFirst();
    EXPECT_EQ(items, expectedItems());
}

// A file still being received is no file to fetch: its part is left out while it is written
// and the finished file shows once it has its name; a user's own ".part" file lists as any.
TEST_F(WebFolders, APartBeingReceivedIsNotListedButAUsersPartFileIs) {
    ASSERT_TRUE(QDir().mkpath(at("recv")));
    ASSERT_TRUE(writeFile(at("recv/mine.part"), "mine"));
    const std::optional<ReceiveFolder::Dir> recv = ReceiveFolder::Dir::open(at("recv"));
    ASSERT_TRUE(recv);
    std::optional<ReceiveFolder::NewFile> coming = recv->createFile("coming.bin");
    ASSERT_TRUE(coming);
    const auto names = [&] {
        QJsonArray items = list({{"path", at("recv")}})["list"].toArray();
        items.removeFirst();
        return namesOf(items);
    };
    EXPECT_EQ(names(), QStringList{"mine.part"});
    ASSERT_TRUE(coming->commit());
    EXPECT_EQ(names(), (QStringList{"coming.bin", "mine.part"}));
}

} // namespace
