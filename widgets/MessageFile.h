#pragma once

#include "widgets/Message.h"
#include "widgets/TransferRate.h"

class QHBoxLayout;
class QPushButton;

// A file or folder card of the chat list: the item's name, type picture and size, and while the
// transfer runs a progress bar with the speed and the time left; when it has ended, whether it
// succeeded. A sent entry that failed and can be sent again offers "重试" beside its status.
class MessageFile : public Message {
    Q_OBJECT
public:
    // `message` is the item's name; `isFile` false for a folder.
    MessageFile(QString message, QString deviceName, int devMode, bool isLeft, bool isFile,
                QWidget* parent = nullptr);

    int getProgress() const { return progress; }
    // Stores the progress (0 to 100) and updates the speed and time left; the caller repaints.
    void setProgress(int value);
    const QString& getFilePath() const { return filePath; }
    void setFilePath(const QString& v) { filePath = v; }
    long long getFileSize() const { return fileSize; }
    // Also shows the size.
    void setFileSize(long long size);
    const QString& getFileSizeStr() const { return fileSizeStr; }
    void setFileSizeStr(const QString& v) { fileSizeStr = v; }
    bool isEnded() const { return transferEnded; }
    // true: the transfer has ended; the progress bar and the speed go.
    void setEnded(bool v);
    bool isCompleted() const { return completed; }
    // Also shows "接收成功"/"发送成功" or "接收失败"/"发送失败".
    // The end of the transfer; `reason` says why it failed, shown beside the status.
    void setCompleted(bool ok, const QString& reason = QString());
    bool isFile() const { return itemIsFile; }
    void setIsFile(bool v);
    // The peer a sent entry went to, as "address:port" (empty: not known).
    const QString& getPeer() const { return peer; }
    void setPeer(const QString& v);
    // A sent entry that ended failed, with its source and its peer known: it can be sent again.
    bool canRetry() const;
    // The card runs again from the start, for the entry sent once more.
    void restart();

    // The clock the speed is measured by (tests move it themselves).
    void setClock(TransferRate::Clock clock);
    // The status line's text as shown.
    QString statusText() const;
    // The item's name as shown.
    QString shownName() const;
    // Whether "重试" shows beside the status line.
    bool showsRetry() const;

Q_SIGNALS:
    // The user asked to send the entry again ("重试").
    void retryRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void initView();
    void adjustTextWidth();
    void setStatus(const QString& text, const char* state);
    QRect progressTrack() const;
    QPixmap typePicture() const;
    void followRetry();

    int progress = 0;
    long long fileSize = 0;
    QString fileSizeStr;
    QString filePath;
    QString peer;
    bool transferEnded = false;
    bool completed = false;
    bool itemIsFile;
    bool finalShown = false;
    TransferRate rate;

    QLabel* typeIcon = nullptr;
    QLabel* sizeLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QPushButton* retryButton = nullptr;
    CustomTextBrowser* nameBox = nullptr;
    QHBoxLayout* body = nullptr;
};
