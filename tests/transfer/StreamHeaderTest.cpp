#include "transfer/FileSend.h"
#include "transfer/FileServer.h"
#include "transfer/LFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {
std::vector<std::unique_ptr<LFile>> owned(std::vector<LFile*> raw) {
    return {raw.begin(), raw.end()};
}
void write(const QString& path, int size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
}
} // namespace

TEST(StreamHeader, AnnouncedEntriesFollowTheHeaderLeniently) {
    const auto entries = owned(FileServer::entriesFromHeader(R"({"files":[
        {"fileId":"a","fileType":5,"name":"one.txt","length":"123"},
        {"fileId":"b","name":"nolength"},
        {"fileId":"c","fileType":6,"name":"dir","length":7,
         "children":[{"name":"x/y.bin","length":7,"fileType":5}]}]})"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->getFileSize(), 123); // a numeric text counts as a number
    EXPECT_EQ(entries[0]->getFileType(), LFile::FILE_TYPE_FILE);
    EXPECT_EQ(entries[1]->getFileSize(), 0);
    EXPECT_EQ(entries[1]->getFileType(), LFile::FILE_TYPE_FILE);
    EXPECT_EQ(entries[2]->getFileType(), LFile::FILE_TYPE_FOLDER);
    EXPECT_FALSE(entries[2]->isDirectory());
    ASSERT_EQ(entries[2]->getFileList().size(), 1u);
    EXPECT_EQ(entries[2]->getFileList()[0].getFileName(), "x/y.bin");
    EXPECT_EQ(entries[2]->getFileList()[0].getFileSize(), 7);
    EXPECT_EQ(entries[2]->getFileId(), "c");
    EXPECT_TRUE(FileServer::entriesFromHeader("not json").empty());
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
        QJsonDocument::fromJson(FileSend::buildHeader(Device(), to, {&folder, &file})).object();
    const QJsonArray files = header.value("files").toArray();
    ASSERT_EQ(files.size(), 2);
    const QJsonObject f0 = files[0].toObject(), f1 = files[1].toObject();
    EXPECT_EQ(f0.value("fileType").toInt(), 6);
    EXPECT_EQ(f0.value("length").toInteger(), 30);
    EXPECT_EQ(folder.getFileSize(), 30);
    EXPECT_EQ(f0.value("toUser").toString(), "Phone");
    const QJsonArray children = f0.value("children").toArray();
    ASSERT_EQ(children.size(), 2);
    EXPECT_EQ(children[0].toObject().value("name").toString(), "a.jpg");
    EXPECT_EQ(children[1].toObject().value("name").toString(), "sub/b.jpg");
    EXPECT_EQ(children[1].toObject().value("length").toInteger(), 20);
    EXPECT_EQ(f1.value("fileType").toInt(), 5);
    EXPECT_FALSE(f1.contains("children"));
    const QRegularExpression id("^[0-9a-f]{32}$");
    EXPECT_TRUE(id.match(f0.value("fileId").toString()).hasMatch());
    EXPECT_EQ(f0.value("fileId").toString(), folder.getFileId());
    EXPECT_NE(folder.getFileId(), file.getFileId());
    EXPECT_TRUE(header.value("toDevice").toObject().contains("devName"));
}
