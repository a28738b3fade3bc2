// Renders the chat view in both themes to PNG files, for a person to look at:
//   widget_shots OUTPUT_FOLDER
// and times the bubble of a 100 000-character text (built and laid out, median of 5).
#include "ChatView.h"
#include "support/LongTexts.h"
#include "widgets/About.h"
#include "widgets/EditTextEventFilter.h"
#include "widgets/SmoothScrollHandler.h"
#include "widgets/Theme.h"
#include "widgets/TrayMenu.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A stand-in for the main window's form, with its object names, so the style sheets' rules
// for it show.
struct Window {
    QWidget frame;
    ChatView* chat = nullptr;

    Window() {
        frame.setObjectName("CorvaneWindow");
        frame.resize(630, 760);
        auto* column = new QVBoxLayout(&frame);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        chat = new ChatView({630, 520});
        chat->central.setParent(&frame);
        // The stretch of 1 gives the chat the height that the rows below leave over.
        column->addWidget(&chat->central, 1);

        auto* web = new QWidget(&frame);
        auto* webRow = new QHBoxLayout(web);
        webRow->setContentsMargins(10, 6, 10, 6);
        auto* check = new QCheckBox(QString::fromUtf8("开启网页功能"), web);
        check->setObjectName("webService");
        check->setChecked(true);
        auto* address = new QLabel("http://192.168.1.20:5856", web);
        address->setObjectName("web_address");
        webRow->addWidget(check);
        webRow->addWidget(address);
        webRow->addStretch();
        column->addWidget(web);

        auto* tools = new QWidget(&frame);
        tools->setObjectName("widget1");
        auto* toolRow = new QHBoxLayout(tools);
        toolRow->setContentsMargins(10, 4, 10, 4);
        const struct {
            const char* name;
            const char* text;
            const char* icon;
        } buttons[] = {{"select_send_devices", "所有设备", ":/img/devices.png"},
                       {"select_files", "选择文件", ":/img/file.png"},
                       {"select_directorys", "选择文件夹", ":/img/folder.png"}};
        for (const auto& b : buttons) {
            auto* button = new QPushButton(QIcon(b.icon), QString::fromUtf8(b.text), tools);
            button->setObjectName(b.name);
            toolRow->addWidget(button);
        }
        toolRow->addStretch();
        column->addWidget(tools);

        auto* input = new QWidget(&frame);
        input->setObjectName("widget");
        // 150 is the edit's height of 130 plus 10 above and below, and its width of 610 is the
        // frame's 630 less 10 at each side. The edit is in no layout, so these numbers must change
        // together with the frame's size.
        input->setFixedHeight(150);
        auto* edit = new QTextEdit(input);
        edit->setObjectName("textEdit");
        edit->setAcceptRichText(false);
        edit->setPlainText(QString::fromUtf8("晚上见，记得带上资料。"));
        edit->setGeometry(10, 10, 610, 130);
        EditTextEventFilter::install(edit);
        // As a child of the edit, the button lies over the text area. adjustSize has to run before
        // move, which uses the button's real size to leave 10 pixels to the right and bottom
        // edges.
        auto* send = new QPushButton(QIcon(":/img/send.png"), QString::fromUtf8("发送"), edit);
        send->setObjectName("sendButton");
        send->adjustSize();
        send->move(edit->width() - send->width() - 10, edit->height() - send->height() - 10);
        column->addWidget(input);
        new SmoothScrollHandler(chat->list, 30);
    }
};

void fill(ChatView& chat) {
    chat.text(QString::fromUtf8("在吗？刚拍的照片发你了"), "Pixel 8", 1, true);
    chat.text("ok", "Workstation", 2, false);
    // A link and markup in one text: a bubble that read it as HTML would swallow the tags and turn
    // the words bold.
    chat.text(QString::fromUtf8("会议纪要在这里：https://intranet.example/notes/2024-05-17 "
                                "，另外 <b>不是粗体</b> 也照原样显示。"),
              "Pixel 8", 1, true);
    chat.text("Sure. I'll copy the build logs over when the nightly run finishes, it usually "
              "takes about twenty minutes on the big machine.",
              "Workstation", 2, false);
    MessageFile* running = chat.card("holiday-photos-2024.zip", "Pixel 8", true, true, 734003200LL);
    long long now = 0;
    running->setClock([&now] { return now; });
    now = 4000;
    // 37 % of 700 MiB is 259 MiB in 4 s, about 64.75 MiB/s; the other 441 MiB take 6.8 s, shown as
    // 00:07.
    running->setProgress(37);
    MessageFile* sent =
        chat.card(QString::fromUtf8("季度报告_最终版.pdf"), "Workstation", false, true, 2411724);
    sent->setEnded(true);
    sent->setCompleted(true);
    MessageFile* failed = chat.card("project-assets", "Workstation", false, false, 52428800);
    failed->setEnded(true);
    failed->setFilePath("/home/user/project-assets");
    failed->setPeer("192.168.1.23:5856"); // known source and peer: it offers "重试"
    failed->setCompleted(false, QString::fromUtf8("对方已拒绝"));
    // U+202E makes the characters after it run right to left, so a label that draws the name
    // unchanged shows "invoiceexe.pdf" for a file that ends in .exe.
    chat.card(QString::fromUtf8("invoice\u202Efdp.exe"), "Unknown phone", true, true, 18230)
        ->setProgress(5);
    chat.text("a", "Tablet", 0, true);
}

// A text longer than a bubble lays out with no place to break.
QString blob(int size) {
    // Base 36 yields digits and lower-case letters only, so there is no space or punctuation to
    // wrap at. The product wraps around at 64 bits, which is well defined for unsigned numbers,
    // and the text is the same on every run. A piece has at most 13 characters, so the loop can
    // overshoot size; truncate cuts the rest.
    QString text;
    for (int i = 0; text.size() < size; ++i)
        text += QString::number(0x9e3779b97f4a7c15ULL * unsigned(i + 1), 36);
    text.truncate(size);
    return text;
}

bool save(QWidget& w, const QString& path) {
    // Handles pending layout and style events first, so that the grab shows the widget in its
    // settled state.
    QApplication::processEvents();
    const bool ok = w.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

double timeLongBubble() {
    QString text;
    for (int i = 0; text.size() < 100000; ++i)
        text += QStringLiteral("line %1 of a very long pasted log, ").arg(i);
    text.truncate(100000);
    std::vector<double> ms;
    // Each round gets a new view, so no earlier bubble adds to the work. The text and the empty
    // view are made before the timer starts and are not counted.
    for (int round = 0; round < 5; ++round) {
        ChatView chat;
        QElapsedTimer timer;
        timer.start();
        Message* bubble = chat.text(text, "PC-1", 2, true);
        chat.central.show();
        QApplication::processEvents();
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        // The time is already stored here, so asking for the size does not add to it.
        if (round == 0)
            std::printf("100000-character bubble: %d x %d pixels\n", bubble->sizeHint().width(),
                        bubble->sizeHint().height());
    }
    std::sort(ms.begin(), ms.end());
    // With five sorted times, index 5 / 2 = 2 is the third, which a single slow round cannot shift
    // far.
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // QApplication picks its platform plugin while it is constructed, so the default must be set
    // before that. A value the caller has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 10));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    bool ok = true;
    for (const char* theme : {"light", "dark"}) {
        Theme::apply(theme);
        Window window;
        fill(*window.chat);
        window.frame.show();
        QApplication::processEvents();
        // save stands on the left of && so that it runs even after an earlier failure; ok stays
        // false once any picture fails.
        ok = save(window.frame, out + "/chat_" + theme + ".png") && ok;
        window.chat->list->verticalScrollBar()->setValue(
            window.chat->list->verticalScrollBar()->maximum());
        ok = save(window.frame, out + "/chat_" + theme + "_end.png") && ok;

        // The ends of two long bubbles: the "…", and the line saying how much more there is.
        Window longTexts;
        longTexts.chat->text(blob(30000), "Workstation", 2, false);
        longTexts.chat->text(pastedLog(100000), "Pixel 8", 1, true);
        longTexts.chat->text(QString::fromUtf8("收到，我复制全文看看"), "Workstation", 2, false);
        longTexts.frame.show();
        // The list must be laid out before the scroll bar's maximum is read; otherwise the range
        // does not yet cover the long bubbles.
        QApplication::processEvents();
        QListWidget* list = longTexts.chat->list;
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        ok = save(longTexts.frame, out + "/chat_long_" + theme + ".png") && ok;
        QScrollBar* bar = list->verticalScrollBar();
        // visualItemRect is relative to the viewport, so this moves the first bubble's bottom to
        // 120 pixels above the viewport's lower edge. With a height of 500 and a bottom at -900,
        // the bar moves by -900 - 500 + 120 = -1280 and the bottom lands at 380.
        bar->setValue(bar->value() + list->visualItemRect(list->item(0)).bottom() -
                      list->viewport()->height() + 120);
        ok = save(longTexts.frame, out + "/chat_long_sent_" + theme + ".png") && ok;

        About about;
        about.show();
        ok = save(about, out + "/about_" + theme + ".png") && ok;
        auto menu = tray::makeMenu([] {}, [] {});
        // popup returns at once, where exec would wait for a choice and stop the run here.
        menu->popup(QPoint(0, 0));
        ok = save(*menu, out + "/tray_menu_" + theme + ".png") && ok;
        menu->hide();
    }
    // timeLongBubble runs before this line is printed, so its size line comes first. It measures
    // in the dark theme, the last one the loop applied.
    std::printf("100000-character bubble built, laid out and shown: %.1f ms (median of 5)\n",
                timeLongBubble());
    return ok ? 0 : 1;
}
