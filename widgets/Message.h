#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class CustomTextBrowser;
class LFile;
class QBoxLayout;
class QLabel;

// One text bubble of the chat list: the sender's picture and name, and the text in a rounded
// bubble of the theme's colour, on the left for what arrived, on the right for what was sent.
// The text is always shown as plain text.
class Message : public QWidget {
    Q_OBJECT
public:
    // The most of a text a bubble lays out, in UTF-16 units: the bubble ends the part it shows
    // with "…" and says under it how much more there is; the copy actions give the whole text.
    static constexpr int shownChars = 20000;
    // Unbroken runs of the shown part longer than any word get a place to break every few
    // characters, so that laying the bubble out costs as much as its length, not its square.
    static constexpr int maxUnbrokenRun = 200;
    static constexpr int unbrokenRunStep = 16;

    // devMode: 1 phone, 2 desktop, other values a generic device.
    Message(QString message, QString deviceName, int devMode, bool isLeft,
            QWidget* parent = nullptr);

    bool isLeft() const { return left; }
    const QString& getDeviceName() const { return deviceName; }
    const QString& getUserName() const { return deviceName; }
    const QString& getUuid() const { return uuid; }
    void setUuid(const QString& v) { uuid = v; }
    const QString& getMessage() const { return message; }
    // The transfer entry of a card still in transfer; not owned.
    LFile* getFile() const { return file; }
    void setFile(LFile* v) { file = v; }
    int getDevMode() const { return devMode; }
    void setDevMode(int v) { devMode = v; }
    int getDataVersion() const { return dataVersion; }
    void setDataVersion(int v) { dataVersion = v; }

    // A text that did not reach a peer: one line under the bubble for each such note ("the
    // peer: the cause"). Only text bubbles have it.
    void markFailed(const QString& note);
    // The failure lines as shown; empty while nothing failed.
    QString failureText() const;
    // The line under a bubble that shows only the start of its text; empty for a whole text.
    QString moreText() const;

    QSize sizeHint() const override;
    // The bubble colour of this side in the current theme.
    QColor bubbleColour() const;

protected:
    // For cards, which build a view of their own.
    struct NoView {};
    Message(QString message, QString deviceName, int devMode, bool isLeft, QWidget* parent, NoView);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

    // The picture at `path`, scaled to size × size (aspect kept, smooth) in a label of that
    // fixed size.
    QLabel* pictureLabel(const QString& path, int size);
    QLabel* makeNameLabel();
    CustomTextBrowser* makeTextView();
    // Sender's picture on this bubble's side, `column` in the middle, stretch on the other.
    void arrangeRow(QBoxLayout* row, QLabel* picture, QBoxLayout* column) const;
    // The width bubbles may take: 80 % of the parent's width, at most 500 pixels.
    int widthLimit() const;

    QLabel* avatar = nullptr;
    QLabel* nameLabel = nullptr;
    CustomTextBrowser* textView = nullptr;

private:
    QBoxLayout* textColumn = nullptr; // the name and the text, and any failure line
    QLabel* failedLabel = nullptr;
    QLabel* moreLabel = nullptr;
    void initView();
    // A line of the column under the bubble, on the bubble's side.
    QLabel* addLineUnder(const QString& objectName);
    void fitLineUnder(QLabel* line) const;
    void adjustTextWidth();
    void applyBubbleStyle();

    QString message;
    QString deviceName;
    QString uuid;
    bool left;
    int devMode;
    int dataVersion = 0;
    LFile* file = nullptr;
};
