// An entry above 4 GiB through "/compressFiles": the sizes need ZIP64. The file is sparse
// zeros, which read and deflate quickly, so the whole test stays well under a minute.
#include "WebService.h"
#include "ZipCheck.h"

#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

constexpr qint64 kBig = 4LL * 1024 * 1024 * 1024 + 100LL * 1024 * 1024; // 4.1 GiB

class WebZip64 : public WebService {};

TEST_F(WebZip64, AnEntryAbove4GiB) {
    const QString big = box.beside("big.bin");
    const QString small = box.beside("small.txt");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(kBig)); // a hole: no disk space, reads as zeros
    }
    ASSERT_TRUE(QFile(small).open(QIODevice::WriteOnly));
    // The answer comes once the archive is whole, after half a minute or so.
    const QByteArray answer =
        post("/compressFiles", QJsonObject{{"list", QJsonArray{big, small}}}, 150);
    ASSERT_EQ(statusLine(answer), "HTTP/1.1 200 OK") << answer.constData();
    const QString zip = cache() + "/" + jsonOf(answer)["tempFile"].toString();
    ASSERT_TRUE(QFileInfo(zip).isFile());
    EXPECT_LT(QFileInfo(zip).size(), kBig / 100) << "zeros deflate to almost nothing";

    // unzip inflates every entry and checks its CRC and size.
    const ToolRun unzip = runTool("unzip", {"-t", zip}, 120000);
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output.constData();
    EXPECT_EQ(pythonEntries(zip, false),
              (PyEntries{{"big.bin", {kBig, {}, 0x800, 8}}, {"small.txt", {0, {}, 0x800, 8}}}));
    const ToolRun listing = runTool("7z", {"l", "-slt", zip});
    EXPECT_TRUE(listing.output.contains("Size = " + QByteArray::number(kBig)))
        << listing.output.constData();
}

} // namespace
