// Renders the main window, in the light and the dark theme, with texts both ways and file cards
// in progress, finished and failed, to PNG files in the folder given (or the current one).
// Not a test: `make screenshots` runs it offscreen so a person can look at the result.
#include "base/Config.h"
#include "core/PeerSignals.h"
#include "store/MessageDB.h"
#include "ui/CopyableTextDialog.h"
#include "ui/CorvaneWindow.h"
#include "ui/QrCodeDialog.h"
#include "ui/Setting.h"
#include "web/TokenDBUtil.h"
#include "widgets/Message.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>

#include <cstdio>

namespace {

void fill(PeerSignals& events, CorvaneWindow& w) {
    Device phone;
    phone.setDevName(QString::fromUtf8("小米 14"));
    phone.setDevMode(1);
    Device desk;
    desk.setDevName("DESKTOP-7Q2");
    desk.setDevMode(2);
    Q_EMIT events.sigNewMessage(phone, QString::fromUtf8("照片拍好了，马上传给你 📷"), true);
    Q_EMIT events.sigNewMessage(
        desk, QString::fromUtf8("好的，传到我电脑上吧。顺便把昨天的会议纪要也发一下，谢谢！"),
        false);
    Q_EMIT events.sigFileCard(FileCard{nullptr, "card-1", "IMG_20261221_093012.jpg",
                                       phone.getDevName(), 4'812'345, true, true, false, Device()});
    Q_EMIT events.sigFileEnded("card-1", true, "/home/user/Corvane/IMG_20261221_093012.jpg",
                               QString());
    Q_EMIT events.sigFileCard(FileCard{nullptr, "card-2",
                                       QString::fromUtf8("会议纪要 2026-12.docx"),
                                       desk.getDevName(), 262'144, false, true, false, Device()});
    Q_EMIT events.sigFileProgress("card-2", 64);
    Q_EMIT events.sigFileCard(FileCard{nullptr, "card-3", QString::fromUtf8("项目资料"),
                                       phone.getDevName(), 1'288'490'189, true, false, false,
                                       Device()});
    Q_EMIT events.sigFileEnded("card-3", false, "", QString::fromUtf8("磁盘空间不足"));
    Q_EMIT events.sigNewMessage(phone, "https://example.invalid/?q=<script>", true);
    // A sent entry the peer refused: its card offers "重试".
    desk.setDevIp("192.168.1.23");
    desk.setDevPort(5856);
    Q_EMIT events.sigFileCard(FileCard{nullptr, "card-4", QString::fromUtf8("季度报表.xlsx"),
                                       desk.getDevName(), 88'064, false, true, false, desk});
    Q_EMIT events.sigFileEnded("card-4", false, QString::fromUtf8("/home/user/文档/季度报表.xlsx"),
                               QString::fromUtf8("对方已拒绝"));
    Q_EMIT events.sigNewMessage(desk, QString::fromUtf8("收到了吗？"), false);
    QCoreApplication::processEvents();
    // The last text did not reach the phone: its bubble says so underneath.
    auto* list = w.findChild<QListWidget*>("chatListWidget");
    if (auto* last = qobject_cast<Message*>(list->itemWidget(list->item(list->count() - 1))))
        Q_EMIT events.sigTextFailed(last->getUuid(), phone, QString::fromUtf8("无法连接到该设备"));
    QCoreApplication::processEvents();
    w.findChild<QTextEdit*>("textEdit")->setPlainText(QString::fromUtf8("晚上见"));
    w.findChild<QListWidget*>("chatListWidget")->scrollToBottom();
}

// Shows `w` and writes what it draws to `file`; false when the file cannot be written.
bool shoot(QWidget& w, const QString& file) {
    w.show();
    QCoreApplication::processEvents();
    if (!w.grab().save(file)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

// The window with a chat, the QR view, the settings (top and scrolled to the end) and the
// free-copy window, in one theme.
bool shootTheme(const QString& out, const QString& theme) {
    Theme::apply(theme);
    PeerSignals events;
    MessageDB history;
    TokenDBUtil tokens;
    history.deleteAllMessage(); // each look starts from an empty history
    CorvaneWindow w({config, events, nullptr, history, tokens});
    w.resize(630, 668);
    w.show();
    fill(events, w);
    if (!shoot(w, out + "/window_" + theme + ".png"))
        return false;
    QrCodeDialog qr("http://192.168.1.20:5856", &w);
    if (!shoot(qr, out + "/qr_" + theme + ".png"))
        return false;
    Setting setting(nullptr, &w); // never closed: closing would store the settings
    if (!shoot(setting, out + "/setting_" + theme + ".png"))
        return false;
    QScrollBar* rows = setting.findChild<QScrollArea*>()->verticalScrollBar();
    rows->setValue(rows->maximum()); // the switches and the themes below
    if (!shoot(setting, out + "/setting_" + theme + "_end.png"))
        return false;
    setting.hide();
    CopyableTextDialog copy(
        QString::fromUtf8("会议改到周四下午三点，地点不变。\nThe meeting moves to Thursday, 3 pm."),
        &w);
    return shoot(copy, out + "/free_copy_" + theme + ".png");
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    config.init();
    config.userName = "DESKTOP-7Q2";
    QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 9));
    for (const char* theme : {"light", "dark"})
        if (!shootTheme(out, QString::fromLatin1(theme)))
            return 1;
    return 0;
}
