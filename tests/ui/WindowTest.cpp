// The main window offscreen, driven with QTest: keys of the input box, pastes, drops, the
// prompts, the chat list's menus and the history paging, over a real history file.
#include "ui/CorvaneWindow.h"

#include "base/Config.h"
#include "store/MessageDB.h"
#include "support/Files.h"
#include "support/LongTexts.h"
#include "support/NextModal.h"
#include "support/Sandbox.h"
#include "support/WindowParts.h"
#include "transfer/stream/WindowEvents.h"
#include "ui/QrCodeDialog.h"
#include "web/TokenDBUtil.h"
#include "widgets/DeviceSelector.h"
#include "widgets/Message.h"
#include "widgets/MessageFile.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

namespace {

class WindowTest : public ::testing::Test {
protected:
    // One home for the whole suite: the history is the process's one store, and its file must
    // outlive every test.
    static void SetUpTestSuite() {
        box = new Sandbox;
        box->use();
    }
    static void TearDownTestSuite() {
        delete parts;
        delete box;
    }
    void SetUp() override {
        config.init();
        Theme::apply(config.theme); // the look the program starts with
        // The history is the suite's one store, opened in the first test's home: every test
        // starts from an empty one.
        if (!parts)
            parts = new WindowParts;
        parts->history.deleteAllMessage();
        window = parts->window();
        window->resize(630, 668);
        window->show();
        list = window->findChild<QListWidget*>("chatListWidget");
        input = window->findChild<QTextEdit*>("textEdit");
        ASSERT_TRUE(list && input);
    }
    void TearDown() override {
        // Entries are freed by jobs queued to the window: they run before it goes.
        QCoreApplication::sendPostedEvents();
        window.reset();
        QCoreApplication::sendPostedEvents();
    }
    Message* bubble(int row) const {
        return qobject_cast<Message*>(list->itemWidget(list->item(row)));
    }
    DeviceSelector* openSelector() const { return window->findChild<DeviceSelector*>(); }

    static inline Sandbox* box = nullptr;
    static inline WindowParts* parts = nullptr;
    std::unique_ptr<CorvaneWindow> window;
    QListWidget* list = nullptr;
    QTextEdit* input = nullptr;
};

} // namespace

TEST_F(WindowTest, ReturnSendsShiftReturnBreaksTheLine) {
    QTest::keyClicks(input, "abcd");
    QTextCursor cursor = input->textCursor();
    cursor.setPosition(2);
    input->setTextCursor(cursor);
    QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(input->toPlainText(), "ab\ncd");
    EXPECT_EQ(input->textCursor().position(), 3);
    EXPECT_EQ(list->count(), 0);

    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(input->toPlainText().isEmpty());
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(bubble(0)->getMessage(), "ab\ncd");
    EXPECT_FALSE(bubble(0)->isLeft());
    EXPECT_EQ(bubble(0)->getDeviceName(), config.userName);
    // Stored, and so back after a restart.
    EXPECT_EQ(parts->history.visibleCount(), 1);

    QTest::keyClick(input, Qt::Key_Return); // empty: nothing
    EXPECT_EQ(list->count(), 1);
}

TEST_F(WindowTest, PastesGoToTheSelectorOrTheInputBox) {
    QTest::keyClicks(input, "abc");
    QApplication::clipboard()->setText("xyz");
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(input->toPlainText(), "abcxyz");
    EXPECT_EQ(input->textCursor().position(), 6);

    writeFile(box->path("one.txt"), "1");
    writeFile(box->path("two.txt"), "22");
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(box->path("one.txt")),
                   QUrl::fromLocalFile(box->path("two.txt")),
                   QUrl("https://example.invalid/a/b%20c")});
    QApplication::clipboard()->setMimeData(mime);
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(window->offeredEntries().size(), 2u);
    EXPECT_EQ(window->offeredEntries()[1]->getFileSize(), 2);
    EXPECT_TRUE(input->toPlainText().endsWith("/a/b c"));
    ASSERT_TRUE(openSelector());
    openSelector()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window->offeredEntries().empty()) << "closing without a pick frees them";

    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QApplication::clipboard()->setImage(image);
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    const std::vector<LFile*> pasted = window->offeredEntries();
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_TRUE(
        QRegularExpression("^[0-9a-f]{32}\\.png$").match(pasted[0]->getFileName()).hasMatch());
    EXPECT_EQ(pasted[0]->getFileSize(), pasted[0]->getByteArray().size());
    EXPECT_EQ(pasted[0]->getType(), LFile::BYTE_ARRAY);
}

TEST_F(WindowTest, TheAcceptPromptRefusesOnEnterAndAcceptsOnYes) {
    for (const bool pressYes : {false, true}) {
        SCOPED_TRACE(pressYes ? "yes" : "enter");
        QString text;
        bool answered = false;
        const auto watch = onNextModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_TRUE(box);
            text = box->text();
            if (pressYes)
                box->button(QMessageBox::Yes)->click();
            else
                QTest::keyClick(box, Qt::Key_Return);
            answered = true;
        });
        auto* request = new AcceptFiles;
        request->device.setDevName("PC-1");
        request->device.setDataVersion(3);
        for (int i = 0; i < 3; ++i)
            request->files.push_back(new LFile);
        Q_EMIT parts->events.sigAskToReceive(request);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 3000));
        EXPECT_EQ(text, QString::fromUtf8("是否接收设备：【PC-1】发送的3个文件"));
    }
}

TEST_F(WindowTest, AFailedCardOffersOnlyCopyAndDelete) {
    Q_EMIT parts->events.sigFileCard(
        FileCard{nullptr, "u1", "a.bin", "PC-1", 10, true, true, false, Device()});
    Q_EMIT parts->events.sigFileEnded("u1", false, "", QString());
    QCoreApplication::processEvents();
    ASSERT_EQ(list->count(), 1);
    QStringList actions;
    const auto watch = onNextModal([&](QWidget* w) {
        for (QAction* a : w->actions())
            actions << a->text();
        w->close();
    });
    const QPoint at = list->visualItemRect(list->item(0)).center();
    QMetaObject::invokeMethod(window.get(), "on_chatListWidget_customContextMenuRequested",
                              Q_ARG(QPoint, at));
    EXPECT_EQ(actions, QStringList({QString::fromUtf8("复制文本"),
                                    QString::fromUtf8("自由复制文本"), QString::fromUtf8("删除")}));
}

namespace {
Device listedPeer() {
    Device peer;
    peer.setDevName("PC-1");
    peer.setDevIp("10.77.0.2");
    peer.setDevPort(5856);
    return peer;
}

QStringList menuOf(CorvaneWindow& window, QListWidget& list, int row) {
    QStringList actions;
    const auto watch = onNextModal([&](QWidget* w) {
        for (QAction* a : w->actions())
            actions << a->text();
        w->close();
    });
    list.scrollToItem(list.item(row));
    const QPoint at = list.visualItemRect(list.item(row)).center();
    QMetaObject::invokeMethod(&window, "on_chatListWidget_customContextMenuRequested",
                              Q_ARG(QPoint, at));
    return actions;
}
} // namespace

// "重试" is on the card and first in its menu for a sent entry that failed, nowhere for one that
// arrived or one that went whole.
TEST_F(WindowTest, OnlyASentCardThatFailedOffersRetry) {
    const QString source = QDir::tempPath() + "/sent.bin";
    ASSERT_TRUE(writeFile(source, "bytes"));
    struct Case {
        const char* what;
        bool left, ok, offers;
    };
    const Case cases[] = {{"sent, refused", false, false, true},
                          {"sent, done", false, true, false},
                          {"received, failed", true, false, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const QString uuid = QString::fromUtf8(k.what);
        Q_EMIT parts->events.sigFileCard(
            FileCard{nullptr, uuid, "sent.bin", "PC-1", 5, k.left, true, false, listedPeer()});
        Q_EMIT parts->events.sigFileEnded(uuid, k.ok, source,
                                          k.ok ? QString() : QString::fromUtf8("对方已拒绝"));
        QCoreApplication::processEvents();
        const int row = list->count() - 1;
        auto* card = qobject_cast<MessageFile*>(bubble(row));
        ASSERT_TRUE(card);
        EXPECT_EQ(card->showsRetry(), k.offers);
        const QStringList actions = menuOf(*window, *list, row);
        EXPECT_EQ(actions.contains(QString::fromUtf8("重试")), k.offers)
            << actions.join(',').toStdString();
        if (k.offers) {
            EXPECT_EQ(actions.value(0), QString::fromUtf8("重试"));
        }
    }
}

// The stored card offers "重试" after a restart; a retry that cannot start says why on the card
// and stays on offer: no peer online (no service behind this window), then the source gone.
TEST_F(WindowTest, AStoredFailedCardOffersRetryAndSaysWhyItCannotStart) {
    const QString source = QDir::tempPath() + "/kept.bin";
    ASSERT_TRUE(writeFile(source, "bytes"));
    Q_EMIT parts->events.sigFileCard(
        FileCard{nullptr, "sent-1", "kept.bin", "PC-1", 5, false, true, false, listedPeer()});
    Q_EMIT parts->events.sigFileEnded("sent-1", false, source, QString::fromUtf8("已取消"));
    QCoreApplication::processEvents();
    const auto restart = [&] {
        QCoreApplication::sendPostedEvents();
        window.reset();
        window = parts->window();
        window->resize(630, 668);
        window->show();
        list = window->findChild<QListWidget*>("chatListWidget");
        return list->count() == 1 ? qobject_cast<MessageFile*>(bubble(0)) : nullptr;
    };
    MessageFile* card = restart();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->getPeer(), "10.77.0.2:5856");
    EXPECT_EQ(card->getFilePath(), source);
    ASSERT_TRUE(card->showsRetry());
    auto* button = card->findChild<QPushButton*>("fileCardRetry");
    ASSERT_TRUE(button && button->isVisible());
    EXPECT_EQ(button->text(), QString::fromUtf8("重试"));

    button->click();
    EXPECT_EQ(card->statusText(), QString::fromUtf8("发送失败：对方不在线"));
    EXPECT_TRUE(card->showsRetry());
    ASSERT_TRUE(QFile::remove(source));
    const QStringList actions = menuOf(*window, *list, 0);
    ASSERT_EQ(actions.value(0), QString::fromUtf8("重试"));
    // The menu's entry, as a click on it does.
    const auto pick = onNextModal([](QWidget* w) {
        for (QAction* a : w->actions())
            if (a->text() == QString::fromUtf8("重试")) {
                w->close();
                a->trigger();
            }
    });
    QMetaObject::invokeMethod(window.get(), "on_chatListWidget_customContextMenuRequested",
                              Q_ARG(QPoint, list->visualItemRect(list->item(0)).center()));
    EXPECT_EQ(card->statusText(), QString::fromUtf8("发送失败：源文件已不存在"));

    card = restart();
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->showsRetry()) << "still on offer once the source is back";
    EXPECT_TRUE(card->statusText().startsWith(QString::fromUtf8("发送失败")));
}

TEST_F(WindowTest, DeletingTextsLeavesTheCards) {
    Device peer;
    peer.setDevName("PC-1");
    Q_EMIT parts->events.sigNewMessage(peer, "hello", true);
    Q_EMIT parts->events.sigFileCard(
        FileCard{nullptr, "u2", "b.bin", "PC-1", 10, true, true, true, Device()});
    Q_EMIT parts->events.sigNewMessage(peer, "<b>bold?</b>", true);
    QCoreApplication::processEvents();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(bubble(2)->getMessage(), "<b>bold?</b>");
    QMetaObject::invokeMethod(window.get(), "on_actionclearMessage_triggered");
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(qobject_cast<MessageFile*>(bubble(0)));
    EXPECT_EQ(parts->history.visibleCount(), 1);
}

// 25 stored rows: the newest 5 first, then each time the list is at its top the 10 before.
TEST_F(WindowTest, HistoryPagesInFromTheTop) {
    window.reset();
    {
        CorvaneWindow writer(parts->services());
        Device peer;
        peer.setDevName("PC-1");
        for (int i = 0; i < 25; ++i)
            // Tall enough that five of them fill the view, so the list can be scrolled.
            Q_EMIT parts->events.sigNewMessage(peer, QString("m%1\n.\n.\n.\n.").arg(i), true);
        QCoreApplication::processEvents();
    }
    window = parts->window();
    window->resize(630, 668);
    window->show();
    list = window->findChild<QListWidget*>("chatListWidget");
    ASSERT_EQ(list->count(), 5);
    EXPECT_TRUE(bubble(0)->getMessage().startsWith("m20\n"));
    EXPECT_TRUE(bubble(4)->getMessage().startsWith("m24\n"));
    for (int expected : {15, 25, 25}) {
        QScrollBar* bar = list->verticalScrollBar();
        bar->setValue(bar->minimum() + 1);
        bar->setValue(bar->minimum());
        QCoreApplication::processEvents();
        EXPECT_EQ(list->count(), expected);
    }
    EXPECT_TRUE(bubble(0)->getMessage().startsWith("m0\n"));
}

// The web address as a QR code: square, with a quiet zone and the three finder patterns a
// camera looks for (7 × 7: a dark ring, a light ring, a dark 3 × 3 core).
TEST(QrCode, TheAddressBecomesAScannableCode) {
    const QImage code = QrCodeDialog::encode("http://192.168.1.20:5856");
    ASSERT_FALSE(code.isNull());
    ASSERT_EQ(code.width(), code.height());
    const int modules = code.width() - 8;
    EXPECT_EQ((modules - 17) % 4, 0) << "a QR code is 17 + 4 × version modules wide";
    const auto dark = [&](int x, int y) { return qGray(code.pixel(x + 4, y + 4)) < 128; };
    for (const QPoint corner : {QPoint(0, 0), QPoint(modules - 7, 0), QPoint(0, modules - 7)}) {
        const int cx = corner.x(), cy = corner.y();
        EXPECT_TRUE(dark(cx, cy) && dark(cx + 6, cy + 6)) << "outer ring";
        EXPECT_FALSE(dark(cx + 1, cy + 1) || dark(cx + 5, cy + 5)) << "light ring";
        EXPECT_TRUE(dark(cx + 3, cy + 3) && dark(cx + 2, cy + 4)) << "core";
    }
    EXPECT_FALSE(code.pixel(0, 0) == qRgb(0, 0, 0)) << "quiet zone";
    EXPECT_TRUE(QrCodeDialog::encode(QString(8000, QChar('x'))).isNull()) << "too long to encode";
}

// A folder dropped on the window goes to the selector as one folder entry; a drop without
// local files does nothing.
TEST_F(WindowTest, ADroppedFolderIsOneFolderEntry) {
    QDir().mkpath(box->path("album/sub"));
    writeFile(box->path("album/sub/a.jpg"), "jpg");
    const auto drop = [&](const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        // Delivered as the window system does: the drag enters, then drops.
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &enter);
        QDropEvent event(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &event);
    };
    drop({QUrl("https://example.invalid/x")});
    EXPECT_TRUE(window->offeredEntries().empty());
    drop({QUrl::fromLocalFile(box->path("album"))});
    const std::vector<LFile*> offered = window->offeredEntries();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_TRUE(offered[0]->isDirectory());
    EXPECT_EQ(offered[0]->getFileName(), "album");
    EXPECT_EQ(offered[0]->getFileType(), LFile::FILE_TYPE_FOLDER);
}

// Texts that arrive in a flood are added a slice at a time; whatever comes after them, a card
// or a text of the user's, still comes after them in the list, and nothing is lost.
TEST_F(WindowTest, AFloodOfTextsKeepsItsOrderWithCardsAndOwnTexts) {
    Device peer;
    peer.setDevName("PC-1");
    for (int i = 0; i < 60; ++i)
        Q_EMIT parts->events.sigNewMessage(peer, QString("a%1").arg(i), true);
    Q_EMIT parts->events.sigFileCard(
        FileCard{nullptr, "flood-card", "c.bin", "PC-1", 1, true, true, true, Device()});
    for (int i = 0; i < 60; ++i)
        Q_EMIT parts->events.sigNewMessage(peer, QString("b%1").arg(i), true);
    QTest::keyClicks(input, "mine");
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 122; }, 5000)) << list->count();
    QStringList order;
    for (int row = 0; row < list->count(); ++row)
        order << bubble(row)->getMessage();
    QStringList want;
    for (int i = 0; i < 60; ++i)
        want << QString("a%1").arg(i);
    want << "c.bin";
    for (int i = 0; i < 60; ++i)
        want << QString("b%1").arg(i);
    want << "mine";
    EXPECT_EQ(order, want);
    EXPECT_EQ(parts->history.visibleCount(), 122);
}

// A text that missed a peer keeps its bubble, marked under it with each peer it missed and why;
// the news comes from a worker thread and reaches only the bubble of that text.
TEST_F(WindowTest, ATextThatMissedPeersIsMarkedFailedUnderItsBubble) {
    for (const char* text : {"to two", "to nobody", "went"}) {
        QTest::keyClicks(input, text);
        QTest::keyClick(input, Qt::Key_Return);
    }
    Q_EMIT parts->events.sigFileCard(
        FileCard{nullptr, "card-1", "c.bin", "PC-1", 1, false, true, false, Device()});
    QCoreApplication::processEvents();
    ASSERT_EQ(list->count(), 4);
    const int plainHeight = list->item(0)->sizeHint().height();
    Device named, unnamed;
    named.setDevName("PC-9");
    named.setDevIp("10.1.1.9");
    unnamed.setDevIp("10.1.1.10");
    const QString refused = QString::fromUtf8("无法连接到该设备");
    const QString nobody = QString::fromUtf8("没有在线的设备");
    const QString twoId = bubble(0)->getUuid(), nobodyId = bubble(1)->getUuid();
    std::thread([&] {
        parts->events.textFailed(twoId, named, refused);
        parts->events.textFailed(twoId, unnamed, refused);
        parts->events.textFailed(nobodyId, Device(), nobody);
        parts->events.textFailed("card-1", named, refused);
        parts->events.textFailed(QString(), named, refused); // a text sent from a browser
    }).join();
    QCoreApplication::processEvents();
    const QString failed = QString::fromUtf8("发送失败：");
    EXPECT_EQ(bubble(0)->failureText(), failed + "PC-9" + QString::fromUtf8("：") + refused + "\n" +
                                            failed + "10.1.1.10" + QString::fromUtf8("：") +
                                            refused);
    EXPECT_EQ(bubble(1)->failureText(), failed + nobody);
    EXPECT_TRUE(bubble(2)->failureText().isEmpty());
    EXPECT_TRUE(bubble(3)->failureText().isEmpty());
    EXPECT_GT(list->item(0)->sizeHint().height(), plainHeight) << "the mark has no room";
}

TEST_F(WindowTest, TheProgramIconComesAtTheUsualSizes) {
    const QIcon icon = window->windowIcon();
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
        EXPECT_EQ(icon.pixmap(QSize(size, size)).size(), QSize(size, size)) << size;
    }
}

// Forty addresses asking at once: one question on the desktop at a time, eight wait behind it
// in the order they came, the rest are refused without a question, and an address the user
// refused is not asked again at once.
TEST_F(WindowTest, BrowserQuestionsComeOneAtATimeFromAShortLine) {
    const auto tokenOf = [](int i) { return QString("%1").arg(i, 32, 10, QChar('0')); };
    const auto ipOf = [](int i) { return QString("10.0.0.%1").arg(i); };
    QStringList asked;
    int mostOpen = 0;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, &answerer, [&] {
        const QWidgetList all = QApplication::topLevelWidgets();
        mostOpen = std::max<int>(mostOpen, std::count_if(all.begin(), all.end(), [](QWidget* w) {
                                     return qobject_cast<QMessageBox*>(w) && w->isVisible();
                                 }));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("seen").toBool())
            return;
        box->setProperty("seen", true);
        asked << box->text();
        if (asked.size() == 1) {
            for (int i = 2; i <= 40; ++i)
                Q_EMIT parts->events.sigNewWebClient(tokenOf(i), ipOf(i));
        }
        const auto button = asked.size() == 1 ? QMessageBox::No : QMessageBox::Yes;
        QTimer::singleShot(20, box, [box, button] { box->button(button)->click(); });
    });
    answerer.start(10);
    Q_EMIT parts->events.sigNewWebClient(tokenOf(1), ipOf(1)); // returns once the line is empty

    QStringList expected;
    for (int i = 1; i <= 1 + int(WebClientQuestions::maxWaiting); ++i)
        expected << QString::fromUtf8("是否同意网页客户端：【%1】的访问请求？").arg(ipOf(i));
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(mostOpen, 1);
    for (int i = 1; i <= 40; ++i) {
        const bool admitted = i >= 2 && i <= 1 + int(WebClientQuestions::maxWaiting);
        EXPECT_EQ(parts->tokens.queryToken(tokenOf(i), ipOf(i)).isNull(), !admitted) << i;
    }
    Q_EMIT parts->events.sigNewWebClient(tokenOf(41), ipOf(1)); // refused a moment ago
    QTest::qWait(100);
    EXPECT_EQ(asked.size(), expected.size());
}

// A browser that asks again while its question is open does not stack another dialog, and the
// answer admits the token the question was raised for: another client at that address (another
// user of the PC, a device behind the same router) cannot swap its own in.
TEST_F(WindowTest, OneQuestionPerBrowserAddressAdmitsTheTokenItWasRaisedFor) {
    const QString first = "11111111111111111111111111111111";
    const QString latest = "22222222222222222222222222222222";
    int dialogs = 0;
    QString text;
    const auto watch = onNextModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_TRUE(box);
        ++dialogs;
        text = box->text();
        Q_EMIT parts->events.sigNewWebClient(latest,
                                             "10.0.0.7"); // delivered while the dialog is open
        QTimer::singleShot(200, box, [box] { box->button(QMessageBox::Yes)->click(); });
    });
    Q_EMIT parts->events.sigNewWebClient(first, "10.0.0.7");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !parts->tokens.queryToken(first, "10.0.0.7").isNull(); }, 3000));
    QTest::qWait(100);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(text, QString::fromUtf8("是否同意网页客户端：【10.0.0.7】的访问请求？"));
    EXPECT_TRUE(parts->tokens.queryToken(latest, "10.0.0.7").isNull());
}

// A bubble shows only the start of a long text; the chat list's copy actions give all of it,
// and so does the history at the next start, which lays the bubble out as wide as before.
TEST_F(WindowTest, ALongTextIsCopiedAndRestoredWhole) {
    const QString text = pastedLog(300000);
    Device peer;
    peer.setDevName("PC-1");
    Q_EMIT parts->events.sigNewMessage(peer, text, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 1; }, 5000));
    ASSERT_FALSE(bubble(0)->moreText().isEmpty());
    const auto* shown = bubble(0)->findChild<QWidget*>("bubbleText");
    const QSize size = shown->size();
    // The action of the chat list's menu; `then` looks at what it opens.
    const auto choose = [&](const char* action, std::function<void(QWidget*)> then = {}) {
        const auto watch = onNextModal([&](QWidget* menu) {
            for (QAction* a : menu->actions())
                if (a->text() == QString::fromUtf8(action)) {
                    menu->close();
                    std::optional<WidgetWatch<QWidget>> opened;
                    if (then)
                        opened.emplace([] { return QApplication::activeModalWidget(); }, then);
                    a->trigger();
                }
        });
        QMetaObject::invokeMethod(
            window.get(), "on_chatListWidget_customContextMenuRequested",
            Q_ARG(QPoint, list->visualItemRect(list->item(0)).topLeft() + QPoint(5, 5)));
    };
    QApplication::clipboard()->clear();
    choose("复制文本");
    EXPECT_EQ(QApplication::clipboard()->text(), text);

    QString inDialog;
    choose("自由复制文本", [&](QWidget* dialog) {
        if (auto* box = dialog->findChild<QTextEdit*>())
            inDialog = box->toPlainText();
        dialog->close();
    });
    EXPECT_EQ(inDialog, text);

    window.reset();
    window = parts->window();
    window->resize(630, 668);
    window->show();
    list = window->findChild<QListWidget*>("chatListWidget");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(bubble(0)->getMessage(), text);
    EXPECT_FALSE(bubble(0)->moreText().isEmpty());
    EXPECT_EQ(bubble(0)->findChild<QWidget*>("bubbleText")->size(), size)
        << "the restored bubble is laid out at another width";
}
