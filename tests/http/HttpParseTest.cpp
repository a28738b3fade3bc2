// The pure pieces of request reading, driven by tables and by random input.
#include "http/HttpParse.h"
#include "base/Utils.h"
#include "http/CaseInsensitiveMap.h"
#include "http/ContentTypes.h"
#include "http/HttpServer.h"
#include "http/Response.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>

namespace {

// The view refers to the temporary result of urlDecode, so it is copied into a string before that
// temporary goes away at the end of the statement. The copy goes by length and keeps zero bytes.
std::string decode(const std::string& in) {
    return std::string(Utils::urlDecode(LString(in)).view());
}

TEST(UrlDecode, BytesAsTheBrowserSentThem) {
    // A "%" without two hex digits after it is dropped while the characters behind it stay: "%zz"
    // gives "zz" and "end%4" gives "end4". In "%%41" the first "%" is dropped and the second still
    // starts a valid escape.
    const struct {
        std::string in, out;
    } cases[] = {
        {"a%20b", "a b"},  {"a+b", "a b"},
        {"%41%42", "AB"},  {"%4a%4A", "JJ"},
        {"end%4", "end4"}, {"%zz", "zz"},
        {"%", ""},         {"%%41", "A"},
        {"a%0", "a0"},     {"%e4%bd%a0", "\xe4\xbd\xa0"},
        {"", ""},          {"100%", "100"},
        {"%2", "2"},       {"%g1x", "g1x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.in), c.out) << c.in;
    // A decoded zero byte is a byte like any other here; formatUrl stops at it.
    EXPECT_EQ(decode("a%00b"), std::string("a\0b", 3));
}

TEST(FormatUrl, DecodesUtf8AndStopsAtAZeroByte) {
    EXPECT_EQ(HttpParse::formatUrl("/a%00b"), "/a");
    EXPECT_EQ(HttpParse::formatUrl("/%E4%BD%A0%E5%A5%BD"), QString::fromUtf8("/你好"));
    // Characters that arrive unescaped pass through unchanged.
    EXPECT_EQ(HttpParse::formatUrl(QString::fromUtf8("/你好")), QString::fromUtf8("/你好"));
    EXPECT_EQ(HttpParse::formatUrl("/a+b"), "/a b");
}

TEST(RequestLine, TargetQueryAndParameters) {
    using Params = std::vector<std::pair<QString, QString>>;
    // The query is split at "&" and "=" before it is decoded, so "c%2Fd" becomes "c/d" in the
    // parameters but stays as sent in the raw text. A piece without "=" is dropped, one with an
    // empty key is kept, and a value may itself contain "=".
    const struct {
        QString line;
        QString method, url, raw;
        // A list rather than a map, because repeated keys are kept in the order they came:
        // "k=1&k=2" gives two entries.
        Params params;
    } cases[] = {
        {"GET /a%20b?x=1&y=c%2Fd&z&=v HTTP/1.1",
         "GET",
         "/a b",
         "x=1&y=c%2Fd&z&=v",
         {{"x", "1"}, {"y", "c/d"}, {"", "v"}}},
        {"GET /?a=1 HTTP/1.1", "GET", "/", "a=1", {{"a", "1"}}},
        {"GET ?a=1 HTTP/1.1", "GET", "?a=1", "", {}},
        {"GET /x? HTTP/1.1", "GET", "/x", "", {}},
        {"GET /p?k=a=b HTTP/1.1", "GET", "/p", "k=a=b", {{"k", "a=b"}}},
        {"GET /p?k=1&k=2 HTTP/1.1", "GET", "/p", "k=1&k=2", {{"k", "1"}, {"k", "2"}}},
        {"post /up HTTP/1.1", "post", "/up", "", {}},
        {"GET  /double", "GET", "", "", {}}, // the target is the empty part before "/double"
        {"GET", "GET", "GET", "", {}},       // no space: key and rest are the whole line
        {"", "", "", "", {}},
        {"GET /end%4", "GET", "/end4", "", {}},
        {"GET /cut%00here?q=1", "GET", "/cut", "q=1", {{"q", "1"}}},
    };
    for (const auto& c : cases) {
        const HttpParse::RequestLine r = HttpParse::parseRequestLine(c.line);
        EXPECT_EQ(r.method, c.method) << c.line.toStdString();
        EXPECT_EQ(r.url, c.url) << c.line.toStdString();
        // In the row with "%00" the query survives although the path is cut at the zero byte,
        // which shows that the two are separated before decoding.
        EXPECT_EQ(r.rawParams, c.raw) << c.line.toStdString();
        EXPECT_EQ(r.params, c.params) << c.line.toStdString();
    }
}

TEST(HeaderField, NameBeforeTheColonValueAfterTheSpace) {
    // Just one space is skipped after the name, so "X:  two" keeps its second one, and trailing
    // spaces stay too. A line without a space has no separate value and returns itself as the
    // value.
    const struct {
        QString line, name, value;
    } cases[] = {
        {"Content-Length: 12", "Content-Length", "12"},
        {"Host:example", "Host", "Host:example"},
        {"Host: a b ", "Host", "a b "},
        {"X:  two", "X", " two"},
        {": odd", ":", "odd"},
        {"NoColon value", "NoColon", "value"},
        {"Bare", "Bare", "Bare"},
    };
    for (const auto& c : cases) {
        const auto [name, value] = HttpParse::parseHeaderField(c.line);
        EXPECT_EQ(name, c.name) << c.line.toStdString();
        EXPECT_EQ(value, c.value) << c.line.toStdString();
    }
}

// With fewer than three words the version is empty, not a default such as "HTTP/1.0".
TEST(RequestLine, VersionIsTheThirdWord) {
    const struct {
        QString line, version;
    } cases[] = {
        {"GET / HTTP/1.1", "HTTP/1.1"},
        {"GET /?a=b HTTP/1.0", "HTTP/1.0"},
        {"GET /", ""},
        {"GET", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpParse::parseRequestLine(c.line).version, c.version) << c.line.toStdString();
}

TEST(HostField, NameOrAddressWithoutPortOrBrackets) {
    // Accepted hosts come out in one form so they can be compared as text: trimmed, in lower case,
    // without port, brackets or one trailing dot, and with IPv6 addresses shortened, as in
    // "fe80::1".
    const struct {
        QString field;
        // std::nullopt marks a field that is refused as a whole. A bad port such as 99999, above
        // the largest possible 65535, refuses the field even though the name before it is fine.
        std::optional<QString> host;
    } cases[] = {
        {"192.168.1.5:5856", "192.168.1.5"},
        {"192.168.1.5", "192.168.1.5"},
        {" LocalHost:5856 ", "localhost"},
        {"localhost.", "localhost"},
        {"my-pc.local", "my-pc.local"},
        {"[::1]:5856", "::1"},
        {"[FE80:0:0:0:0:0:0:1]", "fe80::1"},
        {"[::ffff:10.0.0.1]:80", "::ffff:10.0.0.1"},
        {"rebind.example:5856", "rebind.example"},
        {"", std::nullopt},
        {":5856", std::nullopt},
        {"pc:", std::nullopt},
        {"pc:port", std::nullopt},
        {"pc:99999", std::nullopt},
        {"pc:5856:1", std::nullopt},
        {"::1", std::nullopt}, // an IPv6 address needs its brackets
        {"[::1", std::nullopt},
        {"[::1]x", std::nullopt},
        {"[pc.example]", std::nullopt}, // brackets hold addresses only
        {"user@pc", std::nullopt},
        {"..", std::nullopt},
        {".pc", std::nullopt},
        {"pc..", std::nullopt},
        {"a..b", std::nullopt},
        {"pc/evil", std::nullopt},
        {QString::fromUtf8("pc\u00e9"), std::nullopt},
        {QString("pc") + QChar(0) + "x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpParse::hostOfField(c.field), c.host) << c.field.toStdString();
}

TEST(LineEnd, OnlyCrLfPairsEndALine) {
    const struct {
        std::string bytes;
        // The offset just behind the LF, so it counts the line end: "GET / HTTP/1.1" has 14
        // characters and ends at 16.
        std::optional<std::size_t> end;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost", 16},
        {"a\nb\r\n", 5},           // a lone LF belongs to the line
        {"a\rb\r\n", 5},           // so does a lone CR with the byte after it
        {"a\r\r\n", std::nullopt}, // CR CR is one pair; the LF then starts nothing
        {"a\r\r\n\r\n", 6},
        {"\r\n", 2},
        {"abc", std::nullopt},
        {"abc\r", std::nullopt},
    };
    for (const auto& c : cases) {
        // Starts at 0 for each new buffer. The scan moves it forward, so that a later call with
        // more bytes does not have to start over.
        std::size_t resume = 0;
        EXPECT_EQ(HttpParse::findLineEnd(c.bytes.data(), c.bytes.size(), resume), c.end) << c.bytes;
    }
}

TEST(LineEnd, ScanningInPiecesFindsWhatOneScanFinds) {
    // CR at 2 pairs with "c" and CR at 4 with the CR at 5, which leaves the LF at 6 without a
    // partner. The first true line end is the pair at 9 and 10, so the result is 11.
    const std::string bytes = "ab\rc\r\r\nxy\r\nrest";
    std::size_t whole = 0;
    const auto expected = HttpParse::findLineEnd(bytes.data(), bytes.size(), whole);
    ASSERT_TRUE(expected);
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
        std::size_t resume = 0;
        auto end = HttpParse::findLineEnd(bytes.data(), split, resume);
        // Continues from resume with the full buffer. A piece that ends in a CR must leave that CR
        // to be read again: split at 5, going on behind the CR at 4 would pair 5 with 6 and report
        // 7 instead of 11.
        if (!end)
            end = HttpParse::findLineEnd(bytes.data(), bytes.size(), resume);
        EXPECT_EQ(end, expected) << "split at " << split;
    }
}

TEST(Range, FirstAndLastFromTheField) {
    const struct {
        QString value;
        // Empty when there is no range, otherwise first and last position, with -1 for "to the
        // end". The unit before "=" is not checked, and a position that is no number reads as 0.
        QList<qint64> range;
    } cases[] = {
        {"", {}},
        {"bytes=100-", {100, -1}},
        {"bytes=0-499", {0, 499}},
        {"bytes=-500", {0, 500}},
        {"items=5-9", {5, 9}},
        {"bytes=0-99,200-299", {0, 0}},
        {"bytes=x-y", {0, 0}},
        {"bytes=7", {7, -1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpParse::parseRange(c.value), c.range) << c.value.toStdString();
}

TEST(PathMatches, AnchoredAtTheEndOnly) {
    const struct {
        QString pattern, url;
        bool match;
    } cases[] = {
        {"/hello", "/hello", true},
        {"/hello", "/x/hello", true},
        {"/hello", "/hello/", false},
        {"/file/*", "/file/a.txt", true},
        {"/file/*", "/x/file/a.txt", true},
        {"/file/*", "/file/a/b", false}, // the last segment has no "/"
        {"/file/*", "/files", false},
        {"/files", "/files", true},
        {"/files", "/x/files", true},
        {"/favicon.ico", "/faviconXico", true},
        {"/", "/anything/", true},
        {"/", "/anything", false},
        {"/", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpServer::pathMatches(c.pattern, c.url), c.match)
            << c.pattern.toStdString() << " ~ " << c.url.toStdString();
}

// Every input is eight bytes long, as many as the driver reads before it decides. The method is
// turned to upper case and the path behind it is left alone; an empty result means the bytes do
// not open a request.
TEST(RequestPrefix, OnlyGetAndPostOpenARequest) {
    EXPECT_EQ(HttpParse::requestPrefix("get /abc"), "GET /abc");
    EXPECT_EQ(HttpParse::requestPrefix("PoSt /up"), "POST /up");
    EXPECT_EQ(HttpParse::requestPrefix("GET /aBc"), "GET /aBc");
    EXPECT_TRUE(HttpParse::requestPrefix("HEAD / H").isEmpty());
    EXPECT_TRUE(HttpParse::requestPrefix("PUT /x H").isEmpty());
    // The length is given because the literal contains a zero byte. It stands where the space
    // should be, which is enough to refuse the prefix.
    EXPECT_TRUE(HttpParse::requestPrefix(QByteArray("GET\0/abc", 8)).isEmpty());
}

TEST(CaseInsensitiveMap, KeysKeepTheirFirstSpellingAndOrderIgnoresCase) {
    CaseInsensitiveMap map;
    map.insert("Accept", "one");
    map.insert("accept", "two");
    map.insert("content-length", "3");
    map.insert("Zeta", "z");
    map.insert("beta", "b");
    // Five inserts make four entries: "accept" replaces the value stored under "Accept" without
    // adding a key or changing its spelling.
    EXPECT_EQ(map.size(), 4);
    EXPECT_EQ(map.value("ACCEPT"), "two");
    // Compared by plain character code "Zeta" would come first, since capitals sort before small
    // letters.
    EXPECT_EQ(map.keys(), QStringList({"Accept", "beta", "content-length", "Zeta"}));
    EXPECT_TRUE(map.contains("Content-Length"));
    EXPECT_EQ(map.value("missing", "fallback"), "fallback");
    EXPECT_TRUE(map.value("missing").isNull());
    map.remove("CONTENT-LENGTH");
    EXPECT_FALSE(map.contains("content-length"));
}

TEST(ContentTypes, TheTableAndItsExactLookup) {
    // Pins the number of entries, so a line lost from the table or added to it is noticed here
    // even if no row below uses it.
    EXPECT_EQ(ContentTypes::contentTypeMap().size(), 687u);
    const struct {
        // The part after the last dot is looked up exactly, upper and lower case included. In
        // "/some.dir/README" that part is "dir/README", which is not in the table. QString()
        // stands for no type found.
        QString name, type;
    } cases[] = {
        {"index.html", "text/html"},
        {"a.css", "text/css"},
        {"a.js", "application/javascript"},
        {"a.png", "image/png"},
        {"a.jpg", "image/jpeg"},
        {"a.mp4", "video/mp4"},
        {"a.zip", "application/zip"},
        {"a.apk", "application/vnd.android.package-archive"},
        {"page.load", "text/html"},
        {"clip.anim[1-9j", "video/x-anim"},
        {"/dir.d/a.tar.gz", "application/x-gzip"}, // the text after the last dot only
        {"a.webp", QString()},
        {"PHOTO.JPG", QString()},
        {"README", QString()},
        {".bashrc", QString()},
        {"/some.dir/README", QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Response::getContentTypeByName(c.name), c.type) << c.name.toStdString();
}

TEST(FrameStart, HeaderFormsAndWhatEndsAChannel) {
    using K = HttpParse::FrameStart;
    // The header is 2 bytes, then 0, 2 or 8 for a longer length, then 4 for the mask. 0x9C 0x40 is
    // 40000 with a header of 8, and 0x01 0x11 0x70 is 70000 with one of 14.
    const struct {
        std::vector<unsigned char> bytes;
        K::Kind kind;
        std::uint64_t length;
        // For NeedMore the number of bytes the header will take, as far as it is known: after 0xFE
        // in the second byte it is 8. A 0 in this table means that the value is not checked.
        std::size_t headerSize;
    } cases[] = {
        {{0x81, 0x85, 1, 2, 3, 4}, K::Data, 5, 6},
        {{0x82, 0x80, 1, 2, 3, 4}, K::Data, 0, 6},
        {{0x81, 0xFE, 0x00, 0xC8, 1, 2, 3, 4}, K::Data, 200, 8},
        {{0x81, 0xFE, 0x9C, 0x40, 1, 2, 3, 4}, K::Data, 40000, 8},
        {{0x81, 0xFF, 0, 0, 0, 0, 0, 1, 0x11, 0x70, 1, 2, 3, 4}, K::Data, 70000, 14},
        {{0x81, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, K::Data, 1ull << 63, 14},
        {{0x81, 0xFE, 0x00}, K::NeedMore, 0, 8},
        {{0x81}, K::NeedMore, 0, 0},
        {{0x89, 0x80}, K::End, 0, 0}, // ping
        {{0x88, 0x80}, K::End, 0, 0}, // close
        {{0x8A, 0x80}, K::End, 0, 0}, // pong
        {{0x00, 0x80}, K::End, 0, 0}, // continuation
        {{0xC1, 0x80}, K::End, 0, 0}, // a reserved bit
        {{0xFF, 0xFF}, K::End, 0, 0}, // what the end of a stream reads as
    };
    for (const auto& c : cases) {
        const K f = HttpParse::parseFrameStart(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(f.kind, c.kind) << int(c.bytes[0]) << " " << c.bytes.size();
        // The length has a meaning for Data alone. Even one of 2 to the power 63 is reported as
        // Data, so refusing a size is left to the caller.
        if (f.kind == K::Data) {
            EXPECT_EQ(f.length, c.length);
        }
        if (c.headerSize) {
            EXPECT_EQ(f.headerSize, c.headerSize);
        }
    }
}

TEST(UploadHeader, FileNameAndItsLastComponent) {
    EXPECT_EQ(HttpParse::uploadFileName(
                  "Content-Disposition: form-data; name=\"f\"; filename=\"My Ü.txt\"\r\n"),
              QString::fromUtf8("My Ü.txt"));
    EXPECT_EQ(HttpParse::uploadFileName("content-disposition: form-data; FILENAME=\"a\"\r\n"), "a");
    // An empty name is still a name; it has to stay apart from the missing one below, which gives
    // no value at all.
    EXPECT_EQ(HttpParse::uploadFileName("Content-Disposition: form-data; filename=\"\"\r\n"), "");
    EXPECT_EQ(HttpParse::uploadFileName(
                  "Content-Disposition: form-data; filename=\"say %22hi%22.txt\"\r\n"),
              "say \"hi\".txt");
    // No filename parameter, so this is an ordinary form field and not a file.
    EXPECT_FALSE(HttpParse::uploadFileName("Content-Disposition: form-data; name=\"f\"\r\n"));
    EXPECT_FALSE(HttpParse::uploadFileName("Content-Type: text/plain\r\n"));
    // std::nullopt: an upload that is refused, here and for a peer it would be passed on to.
    const struct {
        // Three outcomes: a usable last component, an empty string when the path ends in a slash
        // or in a dot name, and a refusal. Names with zero bytes are built with an explicit
        // length, as they would otherwise end early.
        QString in;
        std::optional<QString> out;
    } names[] = {{"../../x.txt", "x.txt"},
                 {"C:\\Users\\a\\b.png", "b.png"},
                 {"plain", "plain"},
                 {"dir/", ""},
                 {"..", ""},
                 {"a/.", ""},
                 {QString::fromUtf8("report\0.exe.txt", 15), std::nullopt},
                 {QString::fromUtf8("..\0", 3), std::nullopt},
                 {QString::fromUtf8("..\0/..\0/x.txt", 13), std::nullopt},
                 {QString("a") + QChar(0xD800) + ".txt", std::nullopt},
                 {QString::fromUtf8("．．"), std::nullopt},
                 {"...", std::nullopt},
                 {QString::fromUtf8("日本.txt"), QString::fromUtf8("日本.txt")}};
    // Failures print the name as hex, because some of these contain zero bytes or half a surrogate
    // pair and would not show up as text.
    for (const auto& n : names)
        EXPECT_EQ(HttpParse::lastNameComponent(n.in), n.out) << n.in.toUtf8().toHex().constData();
}

// Random bytes through every parser: nothing crashes, and what comes out keeps its bounds.
TEST(ParserFuzz, RandomInputKeepsEveryParserWithinItsBounds) {
    // A fixed seed makes each run test the same inputs, so a failure can be repeated.
    QRandomGenerator random(20261221);
    // Three of four bytes come from these characters, which the parsers react to; purely random
    // bytes would seldom form an escape or a line end. The zero byte inside belongs to the set,
    // and the -1 below removes just the terminator.
    const char alphabet[] = "GET /?&=%+:;\r\n\"ab0fF9 -.[]\x00\x80\xff";
    for (int round = 0; round < 20000; ++round) {
        const int length = int(random.bounded(64));
        std::string bytes;
        for (int i = 0; i < length; ++i)
            bytes.push_back(random.bounded(4) == 0
                                ? char(random.bounded(256))
                                : alphabet[random.bounded(int(sizeof alphabet - 1))]);
        // Decoding replaces three characters by one or drops a "%", so the text can shrink but not
        // grow.
        EXPECT_LE(decode(bytes).size(), bytes.size());
        std::size_t resume = 0;
        if (const auto end = HttpParse::findLineEnd(bytes.data(), bytes.size(), resume)) {
            ASSERT_LE(*end, bytes.size());
            // A reported end lies behind a CRLF and is therefore at least 2, which keeps the
            // subtraction from wrapping.
            EXPECT_EQ(bytes.substr(*end - 2, 2), "\r\n");
        } else {
            EXPECT_LE(resume, bytes.size());
        }
        // Latin-1 turns each byte into one character, so zero bytes and values above 127 reach the
        // text parsers too.
        const QString text = QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
        const auto line = HttpParse::parseRequestLine(text);
        // Text with n "&" signs has at most n + 1 pieces, and pieces without "=" are dropped.
        EXPECT_LE(line.params.size(), std::size_t(text.count('&') + 1));
        // The result is not looked at; the call just has to return for whatever text it gets.
        HttpParse::parseHeaderField(text);
        EXPECT_LE(HttpParse::parseRange(text).size(), 2);
        const auto frame = HttpParse::parseFrameStart(
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        if (frame.kind == HttpParse::FrameStart::Data) {
            // A Data frame promises a complete header, so its content may be read from this offset
            // without leaving the buffer.
            EXPECT_LE(frame.headerSize, bytes.size());
        }
        HttpParse::uploadFileName(QByteArray::fromStdString(bytes));
        // A host that passes is a plain name or address, and reads back as itself.
        if (const std::optional<QString> host = HttpParse::hostOfField(text)) {
            static const QRegularExpression plain("^[a-z0-9._:-]+$");
            EXPECT_TRUE(plain.match(*host).hasMatch()) << host->toStdString();
            // A host with a colon is an IPv6 address and has lost its brackets; without them
            // hostOfField() would refuse it, as it does "::1".
            const QString again = host->contains(':') ? "[" + *host + "]" : *host;
            EXPECT_EQ(HttpParse::hostOfField(again), host) << host->toStdString();
        }
    }
}

} // namespace
