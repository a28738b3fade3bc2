// The echo channel on /wss as a WebSocket library we did not write sees it.
#include "HttpClients.h"

#include "support/Files.h"
#include "support/RandomBytes.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <thread>

namespace {

const QString kScript = QStringLiteral(CORVANE_TEST_DATA "/ws_client.py");

class WebSocketTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_TRUE(QFileInfo(kPython).isExecutable()) << "python3 is missing";
        const ScriptRun check = runPython("-c", {"import websockets"}, 20000);
        ASSERT_EQ(check.exitCode, 0)
            << "python3-websockets is missing: scripts/install-deps.sh installs it; "
            << check.errors.toStdString();
    }
    QString wsUrl() const { return QStringLiteral("ws://127.0.0.1:%1/wss").arg(driver.port()); }
};

// Opens a channel by hand with the sample key of RFC 6455; `answer` gets the server's header.
std::unique_ptr<TCPClient> openChannel(int port, QByteArray& answer) {
    auto client = connectRaw(port);
    if (!client || !sendAll(*client, "GET /wss HTTP/1.1\r\n"
                                     "Host: 127.0.0.1\r\n"
                                     "Upgrade: websocket\r\n"
                                     "Connection: Upgrade\r\n"
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                     "Sec-WebSocket-Version: 13\r\n\r\n"))
        return nullptr;
    QElapsedTimer clock;
    clock.start();
    char piece[4096];
    // The server sends nothing after its header until a message comes back.
    while (!answer.contains("\r\n\r\n") && answer.size() < 65536 && clock.elapsed() < 10000) {
        const int got = client->recv(piece, sizeof piece, 0);
        if (got <= 0)
            break;
        answer.append(piece, got);
    }
    return client;
}

TEST_F(WebSocketTest, AnswersTheSampleKeyOfTheStandard) {
    QByteArray answer;
    const auto client = openChannel(driver.port(), answer);
    ASSERT_TRUE(client);
    const CurlAnswer parsed = parseCurlOutput(answer);
    EXPECT_EQ(parsed.status, 101) << answer.data();
    EXPECT_EQ(parsed.header("upgrade").toLower(), "websocket");
    EXPECT_EQ(parsed.header("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// 125 bytes fit the frame's first length byte, 200 and 40000 take the 16-bit length (40000
// with its top bit set), 70000 the 64-bit one, and 16 MiB is the largest message the server
// takes; each goes to the server masked and comes back unmasked.
TEST_F(WebSocketTest, EchoesTextMessagesOfEveryLengthForm) {
    QStringList files;
    unsigned seed = 61;
    for (const int size : {125, 200, 40000, 70000, 16 * 1024 * 1024}) {
        QByteArray text = randomBytes(size, seed++);
        for (char& c : text)
            c = char(0x20 + (unsigned char)c % 0x5f); // printable ASCII: one byte per character
        const QString file = base.filePath(QStringLiteral("message-%1.txt").arg(size));
        ASSERT_TRUE(writeFile(file, text));
        files << file;
    }
    const ScriptRun run = runPython(kScript, QStringList{wsUrl(), "echo"} + files, 60000);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(run.lines.size(), files.size());
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QByteArray sent = readFile(file);
        const QByteArray back = readFile(file + ".echo");
        EXPECT_EQ(back.size(), sent.size());
        EXPECT_TRUE(back == sent) << "the message came back changed";
    }
}

// After one message went both ways, the frame ends the channel: the server drops the
// connection without a closing handshake, which the library reports as code 1006, instead
// of answering (a pong would be swallowed by the library: the channel then stays open).
TEST_F(WebSocketTest, EndsTheChannelOnAPingOrAnEmptyMessage) {
    for (const char* how : {"ping", "empty"}) {
        SCOPED_TRACE(how);
        const ScriptRun run = runPython(kScript, {wsUrl(), "end", how}, 60000);
        ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
        ASSERT_EQ(run.lines.size(), 2);
        EXPECT_EQ(run.lines[0], "before before");
        EXPECT_EQ(run.lines[1], "closed 1006");
    }
    expectServing("after the channels ended");
}

// A frame as a client sends it: masked, announcing `announced` payload bytes of which it
// carries `payload`.
QByteArray clientFrame(unsigned char first, const QByteArray& payload, quint64 announced) {
    QByteArray frame(1, char(first));
    const unsigned char masked = 0x80;
    if (announced < 126) {
        frame.append(char(masked | announced));
    } else if (announced < 65536) {
        frame.append(char(masked | 126));
        frame.append(char(announced >> 8)).append(char(announced & 0xff));
    } else {
        frame.append(char(masked | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((announced >> shift) & 0xff));
    }
    const char mask[4] = {0x37, 0x5a, 0x11, char(0xc4)};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ mask[i % 4]));
    return frame;
}

struct EndingFrame {
    const char* name;
    unsigned char first;
    QByteArray payload;
    quint64 announced;
};

// Frames the channel does not take end it at once, without a reply and without waiting for
// or keeping what they announce; a message before them still goes both ways.
TEST_F(WebSocketTest, EndsTheChannelOnFramesItDoesNotTake) {
    const EndingFrame cases[] = {
        {"a close frame", 0x88, {}, 0},
        {"a continuation frame", 0x80, "more", 4},
        {"a pong", 0x8a, {}, 0},
        {"a reserved bit", 0xc1, "x", 1},
        {"a message beyond 16 MiB", 0x81, QByteArray(1 << 20, 'p'), 16 * 1024 * 1024 + 1},
        {"a length of 2^63", 0x81, {}, 1ULL << 63},
    };
    for (const EndingFrame& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray answer;
        const auto client = openChannel(driver.port(), answer);
        ASSERT_TRUE(client);
        ASSERT_EQ(parseCurlOutput(answer).status, 101);
        ASSERT_TRUE(sendAll(*client, clientFrame(0x81, "hello", 5)));
        QByteArray echo(7, 0);
        ASSERT_EQ(client->recvo(echo.data(), int(echo.size()), 0), 7);
        EXPECT_EQ(echo, QByteArray("\x81\x05hello", 7));
        const MemoryWatch memory(driver.pid());
        // The server may stop reading in the middle: then the send fails.
        std::thread sending(
            [&] { sendAll(*client, clientFrame(c.first, c.payload, c.announced)); });
        const Ending end = waitForEnd(*client, 10000);
        client->close();
        sending.join();
        EXPECT_TRUE(end.closed) << "still open after " << end.afterMs << " ms";
        EXPECT_TRUE(end.received.isEmpty()) << end.received.left(100).toHex().data();
        // Memory that was held for the announced 16 MiB or more would show.
        EXPECT_LT(memory.growthKiB(), 8 * 1024) << "KiB";
    }
    expectServing("after the channels ended");
}

} // namespace
