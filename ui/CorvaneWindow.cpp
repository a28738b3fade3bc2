#include "ui/CorvaneWindow.h"

#include "base/Config.h"
#include "base/Utils.h"
#include "core/Corvane.h"
#include "crypto/mUtils.h"
#include "platform/FileManager.h"
#include "store/MessageDB.h"
#include "transfer/stream/EntryRelease.h"
#include "ui/ChatHistory.h"
#include "ui/CopyableTextDialog.h"
#include "ui/QrCodeDialog.h"
#include "ui/Setting.h"
#include "ui_CorvaneWindow.h"
#include "web/TokenDBUtil.h"
#include "widgets/About.h"
#include "widgets/EditTextEventFilter.h"
#include "widgets/Message.h"
#include "widgets/MessageFile.h"
#include "widgets/SafeText.h"
#include "widgets/SmoothScrollHandler.h"
#include "widgets/TrayMenu.h"
#include "widgets/Version.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWindow>

#include <algorithm>
#include <map>
#include <string>

namespace {
// The program icon at every size it is drawn at, so that each place picks a sharp one.
QIcon programIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512})
        icon.addFile(QStringLiteral(":/icons/ic_launcher_%1.png").arg(size), QSize(size, size));
    return icon;
}

// A modal question that stays on top, with the program's icon, "No" the default.
bool ask(QWidget* parent, const QString& title, const QString& text, const QString& yes,
         const QString& no) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setWindowIcon(QIcon(QStringLiteral(":/img/ic_launcher.png")));
    box.setIconPixmap(QPixmap(QStringLiteral(":/img/ic_launcher.png"))
                          .scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(yes);
    box.button(QMessageBox::No)->setText(no);
    // Text from a peer stays text.
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}
} // namespace

CorvaneWindow::CorvaneWindow(const Services& services, QWidget* parent)
    : QMainWindow(parent), settings(services.settings), events(services.events),
      core(services.core), history(services.history), tokens(services.tokens),
      ui(std::make_unique<Ui::CorvaneWindow>()), quitAction([] { QApplication::quit(); }) {
    // The answer arrives through the event loop while the rest is built.
    network = new QNetworkAccessManager(this);
    checkVersion();
    ui->setupUi(this);
    setObjectName(QStringLiteral("CorvaneWindow"));
    ui->chatListWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ui->chatListWidget->setSelectionMode(QAbstractItemView::NoSelection);
    connect(ui->chatListWidget->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &CorvaneWindow::onScroll);

    ui->textEdit->installEventFilter(this);
    wheel = new SmoothScrollHandler(ui->chatListWidget, 30);
    EditTextEventFilter::install(ui->textEdit);
    ui->textEdit->setAcceptDrops(false);
    ui->textEdit->setAcceptRichText(false);
    ui->chatListWidget->setContextMenuPolicy(Qt::CustomContextMenu);

    ui->webService->setChecked(settings.web_service);
    setAcceptDrops(true);
    setWindowIcon(programIcon());
    setMinimumSize(600, 600);
    ui->web_address->hide();
    ui->web_address->installEventFilter(this);
    showEmptyHint();
    ui->web_address->setToolTip(QStringLiteral("点击显示二维码"));

    registerMetaTypes();
    connectSignals();

    // Bubbles take their width from the chat list's: it gets the window's before the first
    // page is built, not the default width of a widget never laid out.
    layout()->activate();
    centralWidget()->layout()->activate();
    loadData();
    scrollToBottom();

    if (settings.allow_background_running)
        createTrayIcon();
}

CorvaneWindow::~CorvaneWindow() {
    addAllArrivingTexts(); // texts that came just before the end still reach the history
}

// What the widgets' own queued signals carry; the events' types are registered by PeerSignals.
void CorvaneWindow::registerMetaTypes() {
    qRegisterMetaType<LFile*>("LFile*");
    qRegisterMetaType<mlong>("mlong");
    qRegisterMetaType<Device>("Device");
    qRegisterMetaType<std::map<QString, Device>>("std::map<QString,Device>");
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<AcceptFiles*>("AcceptFiles*");
}

void CorvaneWindow::connectSignals() {
    connect(&events, &PeerSignals::sigNewMessage, this, &CorvaneWindow::newMessage);
    connect(&events, &PeerSignals::sigTextFailed, this, &CorvaneWindow::textFailed);
    connect(&events, &PeerSignals::sigNewWebClient, this, &CorvaneWindow::newWebClient);
    connect(&events, &PeerSignals::sigFileCard, this, &CorvaneWindow::fileCard);
    connect(&events, &PeerSignals::sigFileProgress, this, &CorvaneWindow::fileProgress);
    connect(&events, &PeerSignals::sigFileEnded, this, &CorvaneWindow::fileEnded);
    connect(&events, &PeerSignals::sigAskToReceive, this, &CorvaneWindow::askToReceive);
    connect(&events, &PeerSignals::sigCopyText, this, &CorvaneWindow::copyText);
    // Always queued, also from the GUI thread: behind every event raised before it.
    connect(&events, &PeerSignals::sigPendingJob, this, &CorvaneWindow::runPendingJob,
            Qt::QueuedConnection);
}

// The bubble widths depend on the width of their parent, which must be laid out first.
void CorvaneWindow::dealMessage(Message* bubble) {
    auto* item = new QListWidgetItem(ui->chatListWidget);
    item->setSizeHint(bubble->sizeHint());
    ui->chatListWidget->setItemWidget(item, bubble);
}

void CorvaneWindow::insertMessage(Message* bubble) {
    auto* item = new QListWidgetItem;
    item->setSizeHint(bubble->sizeHint());
    ui->chatListWidget->insertItem(0, item);
    ui->chatListWidget->setItemWidget(item, bubble);
}

// An empty chat list says what to do instead of staying blank.
void CorvaneWindow::showEmptyHint() {
    emptyHint = new QLabel(QStringLiteral("还没有消息\n在下方输入文字，或把文件拖到这里"),
                           ui->chatListWidget->viewport());
    emptyHint->setObjectName(QStringLiteral("emptyChatHint"));
    emptyHint->setAlignment(Qt::AlignCenter);
    emptyHint->setStyleSheet(QStringLiteral("color: #9a9a9a; font-size: 14px;"));
    ui->chatListWidget->viewport()->installEventFilter(this); // keeps the hint centred
    const auto follow = [this] { emptyHint->setVisible(ui->chatListWidget->count() == 0); };
    QAbstractItemModel* model = ui->chatListWidget->model();
    connect(model, &QAbstractItemModel::rowsInserted, emptyHint, follow);
    connect(model, &QAbstractItemModel::rowsRemoved, emptyHint, follow);
    connect(model, &QAbstractItemModel::modelReset, emptyHint, follow);
    follow();
}

// Texts can arrive hundreds a second: the list scrolls once they have all been added, not once
// for each of them.
void CorvaneWindow::scrollToBottom() {
    if (scrollPending)
        return;
    scrollPending = true;
    QTimer::singleShot(0, this, [this] {
        scrollPending = false;
        ui->chatListWidget->scrollToBottom();
    });
}

Message* CorvaneWindow::bubbleAt(int row) const {
    return qobject_cast<Message*>(ui->chatListWidget->itemWidget(ui->chatListWidget->item(row)));
}

MessageFile* CorvaneWindow::fileBubble(const QString& uuid) const {
    for (int row = 0; row < ui->chatListWidget->count(); ++row)
        if (auto* card = qobject_cast<MessageFile*>(bubbleAt(row)))
            if (card->getUuid() == uuid)
                return card;
    return nullptr;
}

// A peer may send hundreds of texts a second, and each bubble costs milliseconds to build: they
// wait in arrival order and are added a slice per turn of the event loop, so the window keeps
// answering while a flood is shown.
void CorvaneWindow::newMessage(Device device, QString message, bool isLeft) {
    arriving.push_back({std::move(device), std::move(message), isLeft});
    if (arriving.size() == 1)
        QTimer::singleShot(0, this, [this] { addArrivingTexts(sliceMs); });
}

void CorvaneWindow::addArrivingTexts(int budgetMs) {
    QElapsedTimer clock;
    clock.start();
    while (!arriving.empty() && (budgetMs < 0 || clock.elapsed() < budgetMs)) {
        const Arriving a = std::move(arriving.front());
        arriving.pop_front();
        auto* bubble = new Message(a.text, a.device.getDevName(), a.device.getDevMode(), a.isLeft,
                                   ui->chatListWidget);
        bubble->setUuid(Utils::getUUID());
        dealMessage(bubble);
        ChatHistory::addMessage(history, bubble);
    }
    scrollToBottom();
    if (!arriving.empty())
        QTimer::singleShot(0, this, [this] { addArrivingTexts(sliceMs); });
}

// The bubble of a text that missed a peer stays, marked with that peer and the cause.
void CorvaneWindow::textFailed(QString textId, Device peer, QString reason) {
    if (textId.isEmpty())
        return;
    for (int row = 0; row < ui->chatListWidget->count(); ++row) {
        Message* bubble = bubbleAt(row);
        if (!bubble || bubble->getUuid() != textId || qobject_cast<MessageFile*>(bubble))
            continue;
        const QString who = SafeText::visibleName(peer.getDevName().isEmpty() ? peer.getDevIp()
                                                                              : peer.getDevName());
        bubble->markFailed(who.isEmpty() ? reason : who + QStringLiteral("：") + reason);
        ui->chatListWidget->item(row)->setSizeHint(bubble->sizeHint());
        return;
    }
}

// Whatever else the chat list shows comes after the texts that arrived before it.
void CorvaneWindow::addAllArrivingTexts() {
    if (!arriving.empty())
        addArrivingTexts(-1);
}

void CorvaneWindow::fileCard(FileCard shown) {
    addAllArrivingTexts();
    // An entry sent again keeps its uuid: its card, set running by retry(), shows it.
    if (MessageFile* again = shown.left ? nullptr : fileBubble(shown.uuid)) {
        again->setFile(shown.entry);
        again->setFileSize(shown.fileSize);
        ui->chatListWidget->viewport()->update();
        return;
    }
    auto* card = new MessageFile(shown.message, shown.userName, 2, shown.left, shown.isFile,
                                 centralWidget());
    card->setUuid(shown.uuid);
    card->setFileSize(shown.fileSize);
    card->setFileSizeStr(Utils::computeSize(shown.fileSize));
    card->setFile(shown.entry);
    if (!shown.left && !shown.peer.getDevIp().isEmpty())
        card->setPeer(Corvane::peerKey(shown.peer));
    if (shown.completed) {
        card->setEnded(true);
        card->setCompleted(true);
    }
    watchCard(card);
    dealMessage(card);
    ChatHistory::addMessage(history, card);
    scrollToBottom();
}

void CorvaneWindow::fileProgress(QString uuid, int progress) {
    if (MessageFile* card = fileBubble(uuid)) {
        card->setProgress(progress);
        ui->chatListWidget->viewport()->update();
    }
}

void CorvaneWindow::fileEnded(QString uuid, bool completed, QString filePath, QString reason) {
    MessageFile* card = fileBubble(uuid);
    if (!card)
        return;
    card->setEnded(true);
    card->setFilePath(filePath);
    card->setCompleted(completed, reason);
    card->setFile(nullptr);
    ChatHistory::updateMessage(history, card);
    ui->chatListWidget->viewport()->update();
}

void CorvaneWindow::askToReceive(AcceptFiles* acceptFiles) {
    const QString text = QStringLiteral("是否接收设备：【") + acceptFiles->device.getDevName() +
                         QStringLiteral("】发送的") + QString::number(acceptFiles->files.size()) +
                         QStringLiteral("个文件");
    const bool accepted = ask(this, QStringLiteral("接收文件请求"), text, QStringLiteral("确认"),
                              QStringLiteral("取消"));
    if (core)
        return core->answerFileRequest(acceptFiles, accepted);
    // No service to carry the answer out: the request goes, its entries behind the events.
    const std::unique_ptr<AcceptFiles> dropped(acceptFiles);
    holdEntries(events, dropped->files);
}

void CorvaneWindow::newWebClient(QString token, QString ip) {
    using Clock = WebClientQuestions::Clock;
    // Questions that come while one is open (the dialog runs an event loop of its own) only
    // wait; the call that opened the first asks them all, one after the other.
    if (webClientQuestions.offer(ip, token, Clock::now()) != WebClientQuestions::Offer::AskNow)
        return;
    for (auto question = webClientQuestions.current(); question;
         question = webClientQuestions.current()) {
        const QString text = QStringLiteral("是否同意网页客户端：【") + question->ip +
                             QStringLiteral("】的访问请求？");
        const bool agreed = ask(this, QStringLiteral("有新的客户端访问"), text,
                                QStringLiteral("同意"), QStringLiteral("不同意"));
        const WebClientQuestions::Question answered =
            webClientQuestions.answer(agreed, Clock::now());
        if (agreed)
            tokens.addToken(answered.token, false, answered.ip);
    }
}

void CorvaneWindow::copyText(QString text) {
    QApplication::clipboard()->setText(text);
}

void CorvaneWindow::runPendingJob(PendingJob job) {
    job();
}

void CorvaneWindow::loadData() {
    if (loading)
        return;
    loading = true;
    const std::vector<Message*> page =
        ChatHistory::queryList(history, pageSize, pageIndex, ui->chatListWidget);
    ++pageIndex;
    // The page comes newest first: inserting each at the top leaves the oldest highest.
    for (Message* bubble : page) {
        if (auto* card = qobject_cast<MessageFile*>(bubble))
            watchCard(card);
        insertMessage(bubble);
    }
    if (!page.empty())
        ui->chatListWidget->scrollToItem(ui->chatListWidget->item(int(page.size()) - 1),
                                         QAbstractItemView::PositionAtTop);
    loading = false;
}

void CorvaneWindow::onScroll(int value) {
    QScrollBar* bar = ui->chatListWidget->verticalScrollBar();
    if (value == 0 && bar->value() == bar->minimum())
        loadData();
}

void CorvaneWindow::on_chatListWidget_customContextMenuRequested(const QPoint& pos) {
    QListWidgetItem* item = ui->chatListWidget->itemAt(pos);
    Message* bubble = item ? qobject_cast<Message*>(ui->chatListWidget->itemWidget(item)) : nullptr;
    if (!bubble)
        return;
    auto* card = qobject_cast<MessageFile*>(bubble);
    QMenu menu(this);
    if (card && card->canRetry())
        menu.addAction(QStringLiteral("重试"), this, [this, card] { retry({card}); });
    if (card && card->isCompleted()) {
        const QString path = card->getFilePath();
        menu.addAction(QStringLiteral("打开"), this,
                       [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); });
        menu.addAction(QStringLiteral("在文件夹打开"), this,
                       [path] { platform::showInFileManager(path); });
    }
    const QString text = bubble->getMessage();
    menu.addAction(QStringLiteral("复制文本"), this,
                   [text] { QApplication::clipboard()->setText(text); });
    menu.addAction(QStringLiteral("自由复制文本"), this, [this, text] {
        CopyableTextDialog dialog(text, this);
        dialog.exec();
    });
    const QString uuid = bubble->getUuid();
    menu.addAction(QStringLiteral("删除"), this, [this, uuid] {
        for (int row = 0; row < ui->chatListWidget->count(); ++row) {
            Message* b = bubbleAt(row);
            if (!b || b->getUuid() != uuid)
                continue;
            if (LFile* file = b->getFile())
                file->cancelFileTransfer();
            ChatHistory::deleteMessage(history, uuid);
            delete ui->chatListWidget->takeItem(row);
            return;
        }
    });
    menu.exec(QCursor::pos());
}

void CorvaneWindow::on_chatListWidget_itemDoubleClicked(QListWidgetItem* item) {
    Message* bubble = qobject_cast<Message*>(ui->chatListWidget->itemWidget(item));
    if (!bubble)
        return;
    if (auto* card = qobject_cast<MessageFile*>(bubble)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(card->getFilePath()));
        return;
    }
    CopyableTextDialog dialog(bubble->getMessage(), this);
    dialog.exec();
}

// Removes the bubbles of the kinds asked for: plain text bubbles, file cards, or both.
void CorvaneWindow::removeBubbles(bool texts, bool files) {
    for (int row = ui->chatListWidget->count() - 1; row >= 0; --row) {
        Message* b = bubbleAt(row);
        const bool isCard = qobject_cast<MessageFile*>(b) != nullptr;
        if (!b || (isCard ? !files : !texts))
            continue;
        if (LFile* file = b->getFile())
            file->cancelFileTransfer();
        ChatHistory::deleteMessage(history, b->getUuid());
        delete ui->chatListWidget->takeItem(row);
    }
}

void CorvaneWindow::on_actionclearAll_triggered() {
    ChatHistory::deleteAllMessage(history);
    for (int row = 0; row < ui->chatListWidget->count(); ++row)
        if (Message* b = bubbleAt(row))
            if (LFile* file = b->getFile())
                file->cancelFileTransfer();
    ui->chatListWidget->clear();
}

// Every failed sent entry to the peer chosen in the selector, or, with "所有设备", to any peer,
// each to its own.
void CorvaneWindow::on_actionretryAll_triggered() {
    const QString only =
        selectedDevice.getDevIp().isEmpty() ? QString() : Corvane::peerKey(selectedDevice);
    std::vector<MessageFile*> cards;
    for (int row = 0; row < ui->chatListWidget->count(); ++row)
        if (auto* card = qobject_cast<MessageFile*>(bubbleAt(row)))
            if (card->canRetry() && (only.isEmpty() || card->getPeer() == only))
                cards.push_back(card);
    retry(cards);
}

void CorvaneWindow::on_actionclearMessage_triggered() {
    removeBubbles(true, false);
}

void CorvaneWindow::on_actionclearFile_triggered() {
    removeBubbles(false, true);
}

void CorvaneWindow::on_webService_clicked() {
    settings.web_service = ui->webService->isChecked();
    settings.save(&Config::web_service);
    updateWebServiceIp();
}

void CorvaneWindow::updateWebServiceIp() {
    const QList<Device> own = core ? core->getMDevices() : QList<Device>();
    if (!settings.web_service || own.isEmpty()) {
        ui->web_address->clear();
        ui->web_address->hide();
        return;
    }
    ui->web_address->setText(QStringLiteral("http://") + own.first().getDevIp() + QLatin1Char(':') +
                             QString::number(settings.tcpPort));
    ui->web_address->show();
}

void CorvaneWindow::on_setting_triggered() {
    auto* setting = new Setting(core, this);
    setting->setAttribute(Qt::WA_DeleteOnClose);
    connect(setting, &Setting::sigUpdateSetting, this, &CorvaneWindow::updateSetting);
    setting->show();
}

// The port may have moved: the address shown follows it, so it never names a dead port.
void CorvaneWindow::updateSetting() {
    if (core)
        core->updateMDevices();
    mUtils::setFileAssociation(settings.contextMenu);
    ui->webService->setChecked(settings.web_service);
    updateWebServiceIp();
    if (settings.allow_background_running)
        createTrayIcon();
    else
        closeTrayIcon();
}

void CorvaneWindow::on_actionabout_triggered() {
    auto* about = new About(this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->show();
}

void CorvaneWindow::setWindowToTopLayer() {
    if (isMinimized())
        showNormal();
    show();
    // Under X11 a window manager may refuse a plain raise to a program that is not in front;
    // a moment above every window brings it there without leaving it on top. Set on the native
    // window, the flag neither re-creates nor hides it.
    if (QWindow* native = windowHandle(); native && QGuiApplication::platformName() == "xcb") {
        const Qt::WindowFlags flags = native->flags();
        native->setFlags(flags | Qt::WindowStaysOnTopHint);
        native->setFlags(flags);
    }
    raise();
    activateWindow();
}

void CorvaneWindow::createTrayIcon() {
    if (trayIcon || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    trayIcon = new QSystemTrayIcon(programIcon(), this);
    trayMenu = tray::makeMenu([this] { setWindowToTopLayer(); }, [this] { requestQuit(); });
    connect(trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (tray::showsWindow(reason))
                    setWindowToTopLayer();
            });
    trayIcon->setToolTip(QStringLiteral("Corvane"));
    trayIcon->setContextMenu(trayMenu.get());
    trayIcon->show();
}

void CorvaneWindow::closeTrayIcon() {
    delete trayIcon;
    trayIcon = nullptr;
    trayMenu.reset();
}

void CorvaneWindow::setQuitAction(std::function<void()> quit) {
    quitAction = std::move(quit);
}

void CorvaneWindow::requestQuit() {
    quitAction();
}

void CorvaneWindow::checkVersion() {
    if (settings.update_server.get().isEmpty())
        return;
    QUrl url(settings.update_server + QStringLiteral("/get_version"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("type"), QStringLiteral("release_linux"));
    query.addQueryItem(QStringLiteral("versionCode"), QString::number(version::code));
    query.addQueryItem(QStringLiteral("versionName"), QString::fromLatin1(version::name));
    url.setQuery(query);
    QNetworkReply* reply = network->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::finished, this, [this, reply] { checkVersionCallback(reply); });
}

// Network and parse failures pass silently: a body that is no JSON object reads as version 0.
void CorvaneWindow::checkVersionCallback(QNetworkReply* reply) {
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        return;
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    const int versionCode = answer.value("versionCode").toInt();
    const bool force = answer.value("isForceUpdate").toBool() &&
                       answer.value("forceUpdateMinVersion").toInt() > version::code;
    const int skipped = settings.settings->value(QStringLiteral("force_version"), -1).toInt();
    if (std::max(skipped, version::code) >= versionCode && !force)
        return;
    const bool open =
        ask(this, QStringLiteral("有新版本更新: ") + answer.value("version").toString(),
            answer.value("updateContent").toString(), QStringLiteral("打开下载链接"),
            force ? QStringLiteral("退出") : QStringLiteral("不更新"));
    if (open) {
        QString fileUrl = answer.value("fileUrl").toString();
        if (!fileUrl.startsWith(QStringLiteral("http://")) &&
            !fileUrl.startsWith(QStringLiteral("https://")))
            fileUrl = settings.update_server + fileUrl;
        QDesktopServices::openUrl(QUrl(fileUrl));
    } else if (force) {
        requestQuit();
    } else {
        settings.settings->setValue(QStringLiteral("force_version"), versionCode);
        settings.settings->sync();
    }
}

void CorvaneWindow::closeEvent(QCloseEvent* event) {
    if (settings.allow_background_running) {
        event->ignore();
        hide();
        return;
    }
    event->accept();
    requestQuit();
}

void CorvaneWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    layoutInputArea();
}

// The input box fills its area less 10 pixels all round; the send button sits in its lower
// right corner, 10 pixels in.
void CorvaneWindow::layoutInputArea() {
    QWidget* area = ui->widget;
    ui->textEdit->setGeometry(10, 10, width() - 20, area->height() - 20);
    const QSize button = ui->sendButton->size();
    ui->sendButton->move(10 + ui->textEdit->width() - 10 - button.width(),
                         10 + ui->textEdit->height() - 10 - button.height());
    ui->sendButton->raise();
}
