#pragma once

#include "core/PeerSignals.h"
#include "device/Device.h"
#include "transfer/stream/AcceptFiles.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/WindowEvents.h"
#include "ui/WebClientQuestions.h"

#include <QMainWindow>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class Config;
class Corvane;
class Message;
class MessageDB;
class MessageFile;
class PeerSignals;
class QLabel;
class QListWidgetItem;
class QMenu;
class QNetworkAccessManager;
class QNetworkReply;
class QSystemTrayIcon;
class SmoothScrollHandler;
class TokenDBUtil;

QT_BEGIN_NAMESPACE
namespace Ui {
class CorvaneWindow;
}
QT_END_NAMESPACE

// The program's main window: the chat list of everything sent and received, the input box, the
// choosers and the web switch. Worker threads reach it only through the signals of its events,
// which it connects to its slots (queued to the GUI thread when raised elsewhere).
class CorvaneWindow : public QMainWindow {
    Q_OBJECT

public:
    // What the window works with; all of it outlives the window.
    struct Services {
        Config& settings;
        PeerSignals& events; // what it hears
        Corvane* core;       // where texts and files go; none: no network behind the window
        MessageDB& history;  // the rows of the chat list
        TokenDBUtil& tokens; // the browsers the user admits
    };

    explicit CorvaneWindow(const Services& services, QWidget* parent = nullptr);
    ~CorvaneWindow() override;

    // Lets the user pick one device and sends the entries to it; takes the entries over.
    void showDeviceSelector(std::vector<LFile*>* files);
    void setWindowToTopLayer();
    void updateWebServiceIp();
    // Shows the tray icon, where the desktop has a tray and it is not shown yet.
    void createTrayIcon();
    void closeTrayIcon();
    // Asks the update server about newer releases; nothing when no server is configured.
    void checkVersion();
    // What ending the program does: QApplication::quit, unless replaced.
    void setQuitAction(std::function<void()> quit);

    // The entries of the selector opened last, while it is open and nothing was picked.
    std::vector<LFile*> offeredEntries() const;

private Q_SLOTS:
    void newMessage(Device device, QString message, bool isLeft);
    void textFailed(QString textId, Device peer, QString reason);
    void newWebClient(QString token, QString ip);
    void fileCard(FileCard card);
    void fileProgress(QString uuid, int progress);
    void fileEnded(QString uuid, bool completed, QString filePath, QString reason);
    void askToReceive(AcceptFiles* acceptFiles);
    void copyText(QString text);
    void runPendingJob(PendingJob job);
    void onScroll(int value);
    void checkVersionCallback(QNetworkReply* reply);
    void updateSetting();

    void on_sendButton_clicked();
    void on_select_send_devices_clicked();
    void on_select_files_clicked();
    void on_select_directorys_clicked();
    void on_webService_clicked();
    void on_setting_triggered();
    void on_actionclearAll_triggered();
    void on_actionclearMessage_triggered();
    void on_actionclearFile_triggered();
    void on_actionretryAll_triggered();
    void on_actionabout_triggered();
    void on_chatListWidget_itemDoubleClicked(QListWidgetItem* item);
    void on_chatListWidget_customContextMenuRequested(const QPoint& pos);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The browsers that asked to be admitted: one question at a time.
    WebClientQuestions webClientQuestions;

    static void registerMetaTypes();
    void connectSignals();
    void layoutInputArea();
    void sendMessage(bool asClipboard);
    void getClipboard();
    void dealMessage(Message* bubble);
    void insertMessage(Message* bubble);
    void loadData();
    MessageFile* fileBubble(const QString& uuid) const;
    void watchCard(MessageFile* card);
    void retry(const std::vector<MessageFile*>& cards);
    bool retryStarts(MessageFile* card, const std::map<QString, Device>& online);
    Message* bubbleAt(int row) const;
    void removeBubbles(bool texts, bool files);
    void scrollToBottom();
    void addArrivingTexts(int budgetMs);
    void addAllArrivingTexts();
    void showEmptyHint();
    void requestQuit();
    std::function<std::map<QString, Device>()> onlineDevices() const;

    Config& settings;
    PeerSignals& events;
    Corvane* core;
    MessageDB& history;
    TokenDBUtil& tokens;
    std::unique_ptr<Ui::CorvaneWindow> ui;
    Device selectedDevice;
    SmoothScrollHandler* wheel = nullptr;
    QLabel* emptyHint = nullptr;
    int pageSize = 10;
    int pageIndex = 0;
    bool loading = false;
    bool scrollPending = false;
    struct Arriving {
        Device device;
        QString text;
        bool isLeft;
    };
    std::deque<Arriving> arriving; // received texts not yet in the chat list, oldest first
    static constexpr int sliceMs = 12;
    std::weak_ptr<std::vector<std::unique_ptr<LFile>>> offered;
    QNetworkAccessManager* network = nullptr;
    QSystemTrayIcon* trayIcon = nullptr; // child of the window, present while it is shown
    std::unique_ptr<QMenu> trayMenu;     // the tray does not own its menu
    std::function<void()> quitAction;
};
