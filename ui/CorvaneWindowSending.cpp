// Everything by which the user sends from the main window: typed text, the choosers, drops and
// pastes, and the choice of the device they go to.
#include "ui/CorvaneWindow.h"

#include "base/Config.h"
#include "base/Utils.h"
#include "core/Corvane.h"
#include "transfer/stream/EntryRelease.h"
#include "transfer/stream/TransferLog.h"
#include "ui/ChatHistory.h"
#include "ui/Log.h"
#include "ui/QrCodeDialog.h"
#include "ui_CorvaneWindow.h"
#include "widgets/DeviceSelector.h"
#include "widgets/Message.h"
#include "widgets/MessageFile.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QTextCursor>

#include <map>
#include <set>
#include <thread>

// The online peers, as the selector lists them.
std::function<DeviceMap()> CorvaneWindow::onlineDevices() const {
    // Each call of the returned function asks the service afresh. It holds a copy of the core
    // pointer, not the window, and yields an empty map when there is no core, so callers need no
    // check of their own.
    return [service = core] { return service ? service->getOnLineDevices() : DeviceMap(); };
}

// Takes the text out of the input box, shows it as a bubble, broadcasts it and stores it. The uuid
// set on the bubble also goes with the broadcast, so both name the same text. Empty input does
// nothing.
void CorvaneWindow::sendMessage(bool asClipboard) {
    const QString text = ui->textEdit->toPlainText();
    if (text.isEmpty())
        return;
    ui->textEdit->clear();
    // Received texts still waiting in the queue enter the list first, so the new bubble lands
    // below what arrived before it.
    addAllArrivingTexts();
    auto* bubble = new Message(text, settings.userName, 2, false, centralWidget());
    bubble->setUuid(Utils::getUUID());
    dealMessage(bubble);
    scrollToBottom();
    // An empty device name means no single device is chosen; null then goes to the core instead of
    // a pointer to the member.
    if (core)
        core->broadcastMessage(selectedDevice.getDevName().isEmpty() ? nullptr : &selectedDevice,
                               text, asClipboard, true, bubble->getUuid());
    ui->textEdit->setFocus();
    // Runs with or without a core, so a text typed with no network behind the window is stored as
    // well.
    ChatHistory::addMessage(history, bubble);
}

void CorvaneWindow::on_sendButton_clicked() {
    sendMessage(false);
}

// Handles events of the list's viewport, the web address and the input box. Returning true keeps
// the event from the watched widget; what is not handled goes on to the base class.
bool CorvaneWindow::eventFilter(QObject* watched, QEvent* event) {
    // The hint is sized by hand to cover the viewport. The event is not consumed, as the viewport
    // must still handle its own resize.
    if (emptyHint && watched == ui->chatListWidget->viewport() && event->type() == QEvent::Resize)
        emptyHint->setGeometry(ui->chatListWidget->viewport()->rect());
    // A release with text selected ends a drag that marked the address, so only a click without a
    // selection opens the QR code.
    if (watched == ui->web_address && event->type() == QEvent::MouseButtonRelease &&
        !ui->web_address->hasSelectedText()) {
        QrCodeDialog(ui->web_address->text(), this).exec();
        return true;
    }
    if (watched != ui->textEdit || event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers();
    // Caught before the text box can insert anything itself, because getClipboard also turns
    // images and local files into entries to send.
    if (key->matches(QKeySequence::Paste)) {
        getClipboard();
        return true;
    }
    if (key->key() != Qt::Key_Return)
        return QMainWindow::eventFilter(watched, event);
    // Shift is tested first, so it wins when Ctrl is held too. Return alone sends a plain text,
    // Ctrl+Return sends with asClipboard set.
    if (mods & Qt::ShiftModifier) {
        QTextCursor cursor = ui->textEdit->textCursor();
        // The position is kept as a number because setPlainText puts the cursor back at the start.
        // With "ab" and the cursor at 1, the text becomes "a", a line break and "b", and the
        // cursor goes to 2.
        const int at = cursor.position();
        const QString text = ui->textEdit->toPlainText();
        ui->textEdit->setPlainText(text.left(at) + QLatin1Char('\n') + text.mid(at));
        cursor = ui->textEdit->textCursor();
        cursor.setPosition(at + 1);
        ui->textEdit->setTextCursor(cursor);
    } else {
        sendMessage((mods & Qt::ControlModifier) != 0);
    }
    return true;
}

// A paste made while the focus is not in the input box can arrive here and gets the same
// treatment.
void CorvaneWindow::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste)) {
        getClipboard();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// Tries an image first, then URLs, then text; the first kind that fits is the only one used.
void CorvaneWindow::getClipboard() {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime)
        return;
    bool appended = false;
    // The clipboard may announce an image that cannot be converted. The null image then lets the
    // URL and text branches have their turn.
    const QImage image = mime->hasImage() ? qvariant_cast<QImage>(mime->imageData()) : QImage();
    if (!image.isNull()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // The picture has no file behind it, so the entry carries the PNG bytes itself. A fresh
        // uuid as its name keeps two pasted pictures apart.
        auto* e = new LFile;
        e->setFileName(Utils::getUUID() + QStringLiteral(".png"));
        e->setByteArray(png);
        e->setFileSize(png.size());
        e->setFileType(LFile::FILE_TYPE_MEDIA);
        std::vector<LFile*> entries{e};
        showDeviceSelector(&entries);
    } else if (mime->hasUrls()) {
        std::vector<LFile*> entries;
        QString text = ui->textEdit->toPlainText();
        // One paste can hold both kinds of URL: local ones are gathered for a single selector, the
        // others add to the text.
        for (const QUrl& url : mime->urls()) {
            if (url.isLocalFile()) {
                for (LFile* e : LFile::fromPaths({url.toLocalFile()}))
                    entries.push_back(e);
            } else {
                text += url.path(QUrl::FullyDecoded);
                appended = true;
            }
        }
        if (appended)
            ui->textEdit->setPlainText(text);
        if (!entries.empty())
            showDeviceSelector(&entries);
    } else if (mime->hasText() || mime->hasHtml()) {
        ui->textEdit->setPlainText(ui->textEdit->toPlainText() + mime->text());
        appended = true;
    }
    // After setPlainText the cursor stands at the start; without this the next typed character
    // would go before the old text.
    if (appended)
        ui->textEdit->moveCursor(QTextCursor::End);
}

void CorvaneWindow::on_select_files_clicked() {
    // A cancelled dialog gives an empty list, and without entries no selector opens.
    const QStringList paths = QFileDialog::getOpenFileNames(this, QStringLiteral("选择多个文件"));
    std::vector<LFile*> entries = LFile::fromPaths(paths);
    if (!entries.empty())
        showDeviceSelector(&entries);
}

void CorvaneWindow::on_select_directorys_clicked() {
    const QString path = QFileDialog::getExistingDirectory(this, QStringLiteral("选择多个文件"));
    // A cancelled dialog gives an empty path. It must become an empty list here, as a list holding
    // one empty string would still count as a path.
    std::vector<LFile*> entries =
        LFile::fromPaths(path.isEmpty() ? QStringList() : QStringList{path});
    if (!entries.empty())
        showDeviceSelector(&entries);
}

// Accepts a drag without looking at its data; dropEvent picks out the local files and does nothing
// when there are none.
void CorvaneWindow::dragEnterEvent(QDragEnterEvent* event) {
    event->acceptProposedAction();
}

void CorvaneWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    std::vector<LFile*> entries = LFile::fromPaths(paths);
    if (!entries.empty())
        showDeviceSelector(&entries);
}

// The entries belong to the open selector: a pick hands them to a send thread, closing it
// without a pick frees them.
void CorvaneWindow::showDeviceSelector(std::vector<LFile*>* files) {
    if (!files || files->empty())
        return;
    // Shared because the selector's callback needs a copyable capture, which a vector of
    // unique_ptr alone would not allow.
    auto held = std::make_shared<std::vector<std::unique_ptr<LFile>>>();
    for (LFile* f : *files)
        held->emplace_back(f);
    // The pointers are owned by held from here on. Emptying the caller's vector keeps it from
    // using or freeing them as well.
    files->clear();
    // Only a weak reference, so the window can list the entries without keeping them alive after
    // the selector is gone.
    offered = held;
    auto* selector = new DeviceSelector(
        [this, held](Device device) {
            std::vector<LFile*> chosen;
            for (std::unique_ptr<LFile>& e : *held)
                chosen.push_back(e.release());
            // Drops the null pointers that release() left behind, so offeredEntries reports
            // nothing once a device was picked.
            held->clear();
            if (!core) {
                holdEntries(events, chosen); // nowhere to send them
                return;
            }
            // The thread gets copies of the device and the pointers because the callback returns
            // at once. Nothing joins it, so the core must live until sendFile returns.
            std::thread([service = core, device, chosen] {
                service->sendFile(device, chosen, int(chosen.size()));
            }).detach();
        },
        false, onlineDevices(), this);
    // Closing must destroy the selector, since its callback holds the share in the entries that
    // frees them when nothing was picked.
    selector->setAttribute(Qt::WA_DeleteOnClose);
    selector->show();
}

// The pointers are borrowed: they stay owned by the selector's callback and must not be freed or
// kept by the caller. Once the selector is gone, lock() gives null and the result is empty.
std::vector<LFile*> CorvaneWindow::offeredEntries() const {
    std::vector<LFile*> out;
    if (const auto held = offered.lock())
        for (const std::unique_ptr<LFile>& e : *held)
            out.push_back(e.get());
    return out;
}

void CorvaneWindow::on_select_send_devices_clicked() {
    auto* selector = new DeviceSelector(
        [this](Device device) {
            // A device without an IP stands for all devices. The choice lasts in selectedDevice
            // until the next pick, and sendMessage reads it for each text.
            if (device.getDevIp().isEmpty()) {
                selectedDevice = Device();
                ui->select_send_devices->setText(QStringLiteral("所有设备"));
            } else {
                selectedDevice = device;
                ui->select_send_devices->setText(device.getDevName());
            }
        },
        true, onlineDevices(), this);
    selector->setAttribute(Qt::WA_DeleteOnClose);
    selector->show();
}

void CorvaneWindow::watchCard(MessageFile* card) {
    connect(card, &MessageFile::retryRequested, this, [this, card] { retry({card}); });
}

// Each card's entry goes again from its source to its peer, through the same send as a pick in
// the selector, one offer per peer. An entry that two cards show goes once; the other card
// stays as it was.
void CorvaneWindow::retry(const std::vector<MessageFile*>& cards) {
    // One snapshot serves the whole run: retryStarts lets through only peers found in it, so
    // online.at below cannot throw. Without a core it is empty, no card passes and no thread
    // touches the null service.
    const DeviceMap online = core ? core->getOnLineDevices() : DeviceMap();
    std::map<QString, std::vector<LFile*>> byPeer;
    std::set<std::pair<QString, QString>> taken;
    for (MessageFile* card : cards) {
        // The order matters: a card that cannot retry does not claim its entry, and a second card
        // with the same peer and path is skipped before retryStarts could mark it. The same file
        // for two peers counts as two entries.
        if (!card->canRetry() || !taken.insert({card->getPeer(), card->getFilePath()}).second ||
            !retryStarts(card, online))
            continue;
        const std::vector<LFile*> entry = LFile::fromPaths({card->getFilePath()});
        if (entry.empty())
            continue;                            // gone since the look above: the next try says so
        entry.front()->setUuid(card->getUuid()); // the card shows this entry again
        byPeer[card->getPeer()].push_back(entry.front());
        card->restart();
    }
    ui->chatListWidget->viewport()->update();
    // Three cards for one peer and one for another make two threads, sending three entries and
    // one.
    for (auto& [key, entries] : byPeer)
        std::thread([service = core, device = online.at(key), entries] {
            service->sendFile(device, entries, int(entries.size()));
        }).detach();
}

// Whether the card's entry can go again now; when not, its card and the log say why.
bool CorvaneWindow::retryStarts(MessageFile* card, const DeviceMap& online) {
    // The file is looked at before the peer, so when both are missing the card names the missing
    // file.
    QString why;
    if (!QFileInfo::exists(card->getFilePath()))
        why = QStringLiteral("源文件已不存在");
    else if (!online.count(card->getPeer()))
        why = QStringLiteral("对方不在线");
    if (why.isEmpty())
        return true;
    qCWarning(lcUi).noquote() << "not sent again:" << TransferLog::quoted(card->getMessage())
                              << "to" << card->getPeer() << "-" << why;
    // The reason goes to the card first, as the history row is then updated from the card.
    card->setCompleted(false, why);
    ChatHistory::updateMessage(history, card);
    return false;
}
