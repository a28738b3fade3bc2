// A user's file served by the web service can never run as a page of the service's origin:
// each answer forbids sniffing and scripts, and what a browser would run comes as an
// attachment. (The policy of the service's own page is checked in the browser test, where
// the page must still work under it.)
#include "web/UserContent.h"

#include "support/Files.h"
#include "web/WebService.h"

#include <QUrl>

namespace {

// Checks the headers that go out with a user's file, and the decision on which types count as
// pages. Two tests write a file under box.recv, fetch it through the running service by its "path"
// query and compare the answer field by field. The last test needs no service and puts type
// strings straight to UserContent::runsAsPage.
class UserFiles : public WebService {};

TEST_F(UserFiles, WhatWouldRunComesAsAnAttachmentAndNothingIsSniffed) {
    const struct {
        QByteArray name;
        QByteArray type;
        bool attachment;
        // False only for the PDF row, whose answer must carry no Content-Security-Policy at all;
        // nosniff is still expected there.
        bool sandbox;
    } cases[] = {
        {"holiday.html", "text/html", true, true},
        {"page.xhtml", "application/xhtml+xml", true, true},
        {"logo.svg", "image/svg+xml", true, true},
        {"feed.xml", "application/xml", true, true},
        {"run.js", "application/javascript", true, true},
        {"notes.txt", "text/plain", false, true},
        {"photo.png", "image/png", false, true},
        {"clip.mp4", "video/mp4", false, true},
        {"song.mp3", "audio/mpeg", false, true},
        {"paper.pdf", "application/pdf", false, false},
        {"noextension", "application/octet-stream", false, true},
    };
    for (const auto& c : cases) {
        const QString path = box.recv + "/" + QString::fromUtf8(c.name);
        // Every file holds the same script, so the expected type can come only from the name:
        // photo.png must still be image/png.
        ASSERT_TRUE(writeFile(path, "<script>parent.document.title='owned'</script>"));
        const QByteArray answer = get("/file/" + c.name + "?path=" + QUrl::toPercentEncoding(path));
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
        EXPECT_EQ(field(answer, "Content-Type"), c.type);
        EXPECT_EQ(field(answer, "X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(field(answer, "Content-Security-Policy"), c.sandbox ? "sandbox" : "<absent>");
        // These names are plain ASCII that percent-encoding leaves alone, so the expected value
        // can use them as they are.
        EXPECT_EQ(field(answer, "Content-Disposition"),
                  c.attachment ? "attachment; filename*=UTF-8''" + c.name : "<absent>");
        EXPECT_EQ(bodyOf(answer), "<script>parent.document.title='owned'</script>");
    }
}

TEST_F(UserFiles, AnAttachmentNameCannotBreakTheField) {
    const QString path = box.recv + QString::fromUtf8("/假期 \"x\";\r\nSet-Cookie: a=b.html");
    ASSERT_TRUE(writeFile(path, "x"));
    // The URL says x.html while the file has another name; the attachment's name must come from
    // the path.
    const QByteArray answer = get("/file/x.html?path=" + QUrl::toPercentEncoding(path));
    EXPECT_EQ(field(answer, "Content-Disposition"),
              "attachment; filename*=UTF-8''%E5%81%87%E6%9C%9F%20%22x%22%3B%0D%0ASet-Cookie%3A%20a%"
              "3Db.html");
    // A raw CR LF in the name would end the field and make the rest a header of its own.
    EXPECT_EQ(field(answer, "Set-Cookie"), "<absent>");
}

TEST(UserContentTypes, WhatABrowserWouldRun) {
    const struct {
        // Parameters and letter case must not matter, and an empty type does not run.
        QString type;
        bool runs;
    } cases[] = {
        {"text/html", true},        {"text/html; charset=utf-8", true},
        {"application/xml", true},  {"image/svg+xml", true},
        {"text/javascript", true},  {"application/ecmascript", true},
        {"TEXT/HTML", true},        {"text/plain", false},
        {"image/jpeg", false},      {"application/pdf", false},
        {"application/zip", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserContent::runsAsPage(c.type), c.runs) << c.type.toStdString();
}

} // namespace
