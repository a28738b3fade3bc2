// How each end of a transfer ends, as its cards and the log tell it: the program's own sender
// against its own receiver over loopback, one case per way an entry can end unsuccessfully.
#include "transfer/stream/Outcome.h"

#include "base/Config.h"
#include "base/IOInter.h"
#include "crypto/mUtils.h"
#include "net/Log.h"
#include "support/Files.h"
#include "support/Loopback.h"
#include "support/ReceiveSandbox.h"
#include "support/RecordingWindow.h"
#include "transfer/stream/AcceptFiles.h"
#include "transfer/stream/CustomDataStream.h"
#include "transfer/stream/IOUtils.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/Log.h"
#include "transfer/stream/StreamProtocol.h"
#include "transfer/stream/StreamReceiver.h"
#include "transfer/stream/StreamSender.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>

namespace {
using Kind = Outcome::Kind;

// errno as the system leaves it after a failed create or write, and what the card then says.
TEST(Outcomes, ErrnoNamesTheCauseOfAFailedCreateOrWrite) {
    const struct {
        int error;
        const char* created; // the card after a create that failed with `error`
        const char* written; // after a write that failed with it
    } cases[] = {
        {ENOSPC, "磁盘空间不足", "磁盘空间不足"}, {EDQUOT, "磁盘空间不足", "磁盘空间不足"},
        {EACCES, "没有写入权限", "没有写入权限"}, {EPERM, "没有写入权限", "没有写入权限"},
        {EROFS, "没有写入权限", "没有写入权限"},  {EEXIST, "没有可用的文件名", "写入失败"},
        {EIO, "无法创建文件", "写入失败"},        {ENOTDIR, "无法创建文件", "写入失败"},
        {0, "无法创建文件", "写入失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const Outcome created = Outcome::notCreated("a.txt", c.error);
        EXPECT_EQ(created.text(), QString::fromUtf8(c.created));
        EXPECT_EQ(Outcome::notWritten(c.error).text(), QString::fromUtf8(c.written));
        // The log learns what the system said.
        if (c.error != 0) {
            EXPECT_FALSE(created.detail.isEmpty());
        }
    }
    // A name that may not be written says so, whatever errno holds.
    for (const QString& name : {QString("/etc/passwd"), QString("../x"), QString("..")})
        EXPECT_EQ(Outcome::notCreated(name, ENOSPC).kind, Kind::NameRefused) << name.toStdString();
}

// The words the cards showed before outcomes had kinds stay the same, and every kind that fails
// has words of its own, short enough for the card's status line.
TEST(Outcomes, EveryFailureHasItsOwnShortWords) {
    const struct {
        Kind kind;
        const char* text;
    } earlier[] = {
        {Kind::NameRefused, "文件名无效"},
        {Kind::FolderUnavailable, "接收文件夹不可用"},
        {Kind::CannotCreate, "无法创建文件"},
        {Kind::DiskFull, "磁盘空间不足"},
        {Kind::WriteFailed, "写入失败"},
        {Kind::MovedAway, "文件在接收时被移走"},
        {Kind::SenderStopped, "对方已停止发送"},
        {Kind::ReceiverStopped, "对方已停止接收"},
        {Kind::ConnectionLost, "连接已断开"},
        {Kind::Unreadable, "无法读取文件"},
        {Kind::NoRoute, "本机没有连到该设备所在的网络"},
        {Kind::Unreachable, "无法连接到该设备"},
        {Kind::NoPeer, "没有在线的设备"},
    };
    for (const auto& c : earlier)
        EXPECT_EQ(Outcome::of(c.kind).text(), QString::fromUtf8(c.text)) << c.text;
    EXPECT_TRUE(Outcome::of(Kind::None).text().isEmpty());
    EXPECT_FALSE(Outcome::of(Kind::None).failed());
    QStringList seen;
    for (int k = int(Kind::Refused); k <= int(Kind::BoundExceeded); ++k) {
        const Outcome o = Outcome::of(Kind(k));
        EXPECT_TRUE(o.failed());
        EXPECT_FALSE(o.text().isEmpty()) << k;
        EXPECT_LE(o.text().size(), 14) << o.text().toStdString();
        EXPECT_FALSE(seen.contains(o.text())) << o.text().toStdString();
        EXPECT_NE(QString::fromLatin1(o.name()), "none") << k;
        seen << o.text();
    }
}

// The first outcome given is the cause; a cancel after it does not hide it.
TEST(Outcomes, AnEntryKeepsItsFirstOutcome) {
    LFile e;
    EXPECT_TRUE(e.getFailReason().isEmpty());
    e.setOutcome(Kind::DiskFull, "No space left on device");
    e.cancelFileTransfer();
    e.setOutcome(Kind::ConnectionLost);
    EXPECT_EQ(e.getOutcome().kind, Kind::DiskFull);
    EXPECT_EQ(e.getFailReason(), "磁盘空间不足");
    const LFile copy = e;
    EXPECT_EQ(copy.getOutcome().detail, "No space left on device");
    LFile cancelled;
    cancelled.cancelFileTransfer();
    EXPECT_EQ(cancelled.getFailReason(), "已取消");
}

// Every line logged while it is installed, as "category.type: text".
class LogCapture {
public:
    LogCapture() {
        std::lock_guard<std::mutex> hold(mutex());
        lines().clear();
        previous = qInstallMessageHandler(keep);
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList taken() const {
        std::lock_guard<std::mutex> hold(mutex());
        return lines();
    }
    QString all() const { return taken().join('\n'); }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    static void keep(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        static const char* const types[] = {"debug", "warning", "critical", "fatal", "info"};
        std::lock_guard<std::mutex> hold(mutex());
        lines() << QString("%1.%2: %3")
                       .arg(QLatin1String(context.category ? context.category : "default"))
                       .arg(QLatin1String(types[type]))
                       .arg(text);
    }
    QtMessageHandler previous = nullptr;
};

// A sink whose every write fails as the system would with `error`.
class RefusingSink : public IOInter {
public:
    RefusingSink(std::unique_ptr<IOInter> inner, int error)
        : inner(std::move(inner)), error(error) {}
    long long setSeek(long long pos) override { return inner->setSeek(pos); }
    long long getSeek() override { return inner->getSeek(); }
    int read(void* buffer, int len) override { return inner->read(buffer, len); }
    int write(const char*, int) override {
        errno = error;
        return -1;
    }
    long long getFileSize() override { return inner->getFileSize(); }
    void close() override { inner->close(); }

private:
    std::unique_ptr<IOInter> inner;
    int error;
};

class TransferEnds : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folders.isValid());
        savedAccept = config.accept_recv_files;
        savedReserve = config.diskReserveMb;
        config.accept_recv_files = true;
        config.diskReserveMb = 0;
        peer.setDevName("Phone");
        peer.setDevIp("127.0.0.1");
        peer.setDataVersion(4);
        self.setDevName("Desk");
        self.setDevIp("127.0.0.1");
        source = folders.beside("send");
        ASSERT_TRUE(QDir().mkpath(source));
    }
    void TearDown() override {
        QCoreApplication::sendPostedEvents(); // the entries' queued release
        freshStart();
        config.accept_recv_files = savedAccept;
        config.diskReserveMb = savedReserve;
    }
    // Undoes what a case of a table arranged: the next one starts as the first did.
    void freshStart() {
        window.onProgress = nullptr;
        window.answer = nullptr;
        window.clear();
        config.accept_recv_files = true;
        config.diskReserveMb = 0;
        EXPECT_TRUE(folders.clear());
    }

    // A file of `size` bytes to send (sparse: large ones cost no time to make), announced as
    // `announced` bytes (its size when negative).
    LFile* sourceFile(const QString& name, long long size, long long announced = -1) {
        QFile f(source + "/" + name);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
            ADD_FAILURE() << "cannot make " << name.toStdString();
        owned.push_back(std::make_unique<LFile>());
        LFile* e = owned.back().get();
        e->setPath(source + "/" + name);
        e->setFileName(name);
        e->setFileSize(announced < 0 ? size : announced);
        return e;
    }

    // The program's sender against its receiver over a loopback connection, until both end.
    void transfer(const std::vector<LFile*>& entries) {
        Loopback link;
        ASSERT_TRUE(link.open());
        std::thread sender(
            [&] { StreamSender(window, config).send(self, peer, std::move(link.far), entries); });
        {
            const CustomDataStream greeting(link.near.get());
            ASSERT_EQ(greeting.readInt(), StreamProtocol::STREAM_MARKER);
            greeting.readString();
        }
        server.serve(peer, std::move(link.near));
        sender.join();
        QCoreApplication::sendPostedEvents();
    }

    // What the last finish of each card of one side says; "ok" for one that ended well.
    std::vector<QString> endsOf(bool incoming) const {
        std::vector<QString> out;
        for (const RecordingWindow::Card& c : window.cardsOf(incoming)) {
            const std::vector<RecordingWindow::Finish> f = window.finishesOf(c.uuid);
            out.push_back(f.empty() ? "<none>" : f.back().ok ? "ok" : f.back().reason);
        }
        return out;
    }

    // The user of one side cancels the first card of that side at its first progress.
    void cancelAtFirstProgress(bool incoming) {
        window.onProgress = [incoming, done = false](const RecordingWindow::Card& c, int) mutable {
            if (c.incoming == incoming && !done) {
                done = true;
                c.entry->cancelFileTransfer();
            }
        };
    }

    // The user here says no to every offer, as the window's question does.
    void refuseEveryOffer() {
        config.accept_recv_files = false;
        window.answer = [this](AcceptFiles* request) {
            std::unique_ptr<AcceptFiles> owned(request);
            server.startReceiveFile(owned->transfer.get(), owned->files, owned->stream.get(),
                                    owned->enc, false);
        };
    }

    ReceiveSandbox folders;
    QString source;
    bool savedAccept = true;
    int savedReserve = 0;
    Device peer, self;
    RecordingWindow window;
    StreamReceiver server{window, config};
    std::vector<std::unique_ptr<LFile>> owned;
};

constexpr long long kLarge = 256LL << 20; // more than loopback buffers before a cancel comes

// One case per way an entry ends unsuccessfully that a transfer between two copies can show:
// the receiver's card, the sender's card, and no failure goes without its outcome.
TEST_F(TransferEnds, EachEndOfATransferTellsBothCardsWhy) {
    const struct {
        const char* what;
        std::function<void()> arrange;
        long long size, announced;
        const char *receiver, *sender;
    } cases[] = {
        {"the user here refuses", [this] { refuseEveryOffer(); }, 10, -1, "已拒绝", "对方已拒绝"},
        {"the receiver's disk has no room above its reserve",
         [] { config.diskReserveMb = 2147483647; }, 10, -1, "磁盘空间不足", "对方已拒绝"},
        {"the sender's user cancels", [this] { cancelAtFirstProgress(false); }, kLarge, -1,
         "对方已停止发送", "已取消"},
        {"the receiver's user cancels", [this] { cancelAtFirstProgress(true); }, kLarge, -1,
         "已取消", "对方已停止接收"},
        {"the source is shorter than announced", [] {}, 10, 5000, "对方已停止发送", "无法读取文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshStart();
        c.arrange();
        LogCapture log;
        transfer({sourceFile("a.bin", c.size, c.announced)});
        EXPECT_EQ(endsOf(true), std::vector<QString>{QString::fromUtf8(c.receiver)});
        EXPECT_EQ(endsOf(false), std::vector<QString>{QString::fromUtf8(c.sender)});
        EXPECT_FALSE(log.all().contains("without an outcome")) << log.all().toStdString();
        EXPECT_EQ(filesUnder(folders.recv), QStringList()) << "a failed entry left a file";
    }
}

// A write the system refuses ends the receiver's card with what errno says, and the sender's
// with the receiver's stop.
TEST_F(TransferEnds, AWriteTheSystemRefusesSaysWhy) {
    const struct {
        int error;
        const char* receiver;
    } cases[] = {
        {ENOSPC, "磁盘空间不足"}, {EDQUOT, "磁盘空间不足"}, {EROFS, "没有写入权限"},
        {EACCES, "没有写入权限"}, {EIO, "写入失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        freshStart();
        server.setSinkFactory([&c](ReceiveFolder::NewFile& file) -> std::unique_ptr<IOInter> {
            return std::make_unique<RefusingSink>(
                std::make_unique<IOUtils>(file.file.release(), file.path, QIODevice::WriteOnly),
                c.error);
        });
        transfer({sourceFile("a.bin", 3 << 20)});
        EXPECT_EQ(endsOf(true), std::vector<QString>{QString::fromUtf8(c.receiver)});
        EXPECT_EQ(endsOf(false), std::vector<QString>{"对方已停止接收"});
    }
}

// What a user reads in the log of a transfer that succeeds, one that is refused, and a chat
// text: the start with the peer, the protocol, the entries and their size, each entry's end
// with its outcome, and never the text itself.
TEST_F(TransferEnds, TheLogTellsStartsAndEndsAndNeverAText) {
    LogCapture log;
    transfer({sourceFile("good.bin", 3000)});
    refuseEveryOffer();
    transfer({sourceFile("refused.bin", 10)});

    const QString marker = "marker-7f3c91d2-only-in-the-text";
    {
        Loopback link;
        ASSERT_TRUE(link.open());
        const CustomDataStream out(link.far.get());
        out.writeInt(StreamProtocol::STREAM_TEXT);
        out.writeBoolean(false);
        out.writeString(mUtils::encMessage(marker, config.messageKey).toStdString());
        server.serve(peer, std::move(link.near));
    }
    ASSERT_FALSE(window.messages().empty()) << "the text did not arrive";
    EXPECT_EQ(window.messages().back().text, marker);

    const QString all = log.all();
    for (const char* line : {
             "corvane.transfer.info: transfer to 127.0.0.1 (stream) started: 1 entries, ",
             "corvane.transfer.info: transfer from 127.0.0.1 (stream) started: 1 entries, ",
             "corvane.transfer.info: file \"good.bin\" to 127.0.0.1 ended: done",
             "corvane.transfer.info: file \"good.bin\" from 127.0.0.1 ended: done",
             "corvane.transfer.info: file \"refused.bin\" from 127.0.0.1 ended: refused (已拒绝)",
             "corvane.transfer.info: file \"refused.bin\" to 127.0.0.1 ended: refused-by-peer "
             "(对方已拒绝)",
         })
        EXPECT_TRUE(all.contains(QString::fromUtf8(line))) << line << "\nin:\n"
                                                           << all.toStdString();
    EXPECT_EQ(all.count("started:"), 2) << "a refused offer started";
    EXPECT_FALSE(all.contains(marker)) << all.toStdString();
}

// The child of the case below: one line of each kind, in two categories.
TEST(LogRules, DISABLED_ChildLogsOneLineOfEachKind) {
    qCInfo(lcTransfer) << "probe transfer info";
    qCDebug(lcTransfer) << "probe transfer debug";
    qCInfo(lcNet) << "probe net info";
    qCWarning(lcNet) << "probe net warning";
}

// QT_LOGGING_RULES works as Qt users expect: info lines show by default, debug lines do not,
// and a rule turns a category's level on or off.
TEST(LogRules, TheEnvironmentsRulesTurnCategoriesOnAndOff) {
    const struct {
        const char* rules; // null: none set
        QStringList shown, hidden;
    } cases[] = {
        {nullptr,
         {"probe transfer info", "probe net info", "probe net warning"},
         {"probe transfer debug"}},
        {"corvane.*.debug=true",
         {"probe transfer info", "probe transfer debug", "probe net info"},
         {}},
        {"corvane.transfer.info=false",
         {"probe net info", "probe net warning"},
         {"probe transfer info", "probe transfer debug"}},
        {"corvane.net.info=false",
         {"probe transfer info", "probe net warning"},
         {"probe net info"}},
        {"corvane.*=false", {}, {"probe transfer info", "probe net info", "probe net warning"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules ? c.rules : "no rules");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_LOGGING_RULES");
        env.remove("QT_MESSAGE_PATTERN");
        if (c.rules)
            env.insert("QT_LOGGING_RULES", c.rules);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests",
                     "--gtest_filter=LogRules.DISABLED_ChildLogsOneLineOfEachKind"});
        ASSERT_TRUE(child.waitForFinished(30000));
        ASSERT_EQ(child.exitCode(), 0);
        const QString said = QString::fromUtf8(child.readAllStandardError());
        for (const QString& s : c.shown)
            EXPECT_TRUE(said.contains(s)) << s.toStdString() << " in:\n" << said.toStdString();
        for (const QString& s : c.hidden)
            EXPECT_FALSE(said.contains(s)) << s.toStdString() << " in:\n" << said.toStdString();
    }
}
} // namespace
