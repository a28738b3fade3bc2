#pragma once

#include "core/Device.h"
#include "transfer/AcceptFiles.h"
#include "transfer/LFile.h"
#include "transfer/WindowEvents.h"

#include <QMainWindow>
#include <QString>

#include <memory>
#include <vector>

// The program's one main window. Worker threads reach it only through its signals, which are
// queued to the GUI thread; getInstance() is how they find it.
class CorvaneWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit CorvaneWindow(QWidget* parent = nullptr);
    ~CorvaneWindow() override;

    static CorvaneWindow* getInstance();

    // Takes over the entries (the window frees them) and offers them for sending.
    void showDeviceSelecter(std::vector<LFile*>* files);
    void setWindowToTopLayer();
    void updateWebServiceIp();

    // Entries handed over but not yet sent, oldest first.
    const std::vector<std::unique_ptr<LFile>>& pendingEntries() const { return pending; }

Q_SIGNALS:
    void sigNewMessage(Device device, QString message, bool isLeft);
    void sigNewWebClient(QString token, QString ip);
    void sigRecviceFile(LFile* lFile, QString uuid, QString message, QString userName,
                        mlong fileSize, bool left, bool isFile, bool completed);
    void sigRecviceFileProgress(QString uuid, int progress);
    void sigRecviceFileSuccess(QString uuid, bool completed, QString filePath);
    void sigRequstRecvFiles(AcceptFiles* acceptFiles);
    void sigCopyText(QString text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static void registerMetaTypes();

    std::vector<std::unique_ptr<LFile>> pending;
};
