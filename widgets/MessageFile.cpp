/*
 * Shows one file or folder transfer as a card with picture, name, size, status line, progress bar
 * and retry button. initView() builds the child widgets, while paintEvent() paints the background
 * and the bar from the layout's geometry. setProgress() turns a percentage into bytes for the
 * rate, whose text becomes the status line; setCompleted() writes the result there and setEnded()
 * removes the bar. These setters share the flags that canRetry() reads, and restart() puts them
 * back for another attempt.
 */
#include "widgets/MessageFile.h"

#include "base/Utils.h"
#include "widgets/CustomTextBrowser.h"
#include "widgets/Pictures.h"
#include "widgets/SafeText.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

constexpr int avatarSize = 40;
constexpr int typeIconSize = 60;
constexpr int trackWidth = 100, trackHeight = 4;
// While the transfer runs the status line starts after the progress bar.
constexpr int statusIndentInTransfer = 4 + trackWidth + 10;
// The card's picture, margins and the sender's picture beside the name.
constexpr int nameRoomTaken = 10 + typeIconSize + 15 + avatarSize + 20;
const QColor trackColour(0xac, 0xc5, 0xd7);
const QColor barColour(0x00, 0xc5, 0xd7);

// Transparent, so that the card painted by paintEvent() shows through the name box.
const QString transparentStyle =
    QStringLiteral("QTextBrowser { selection-background-color: dodgerblue; selection-color: white;"
                   "background: rgba(0, 0, 0, 0);border: none; }");

} // namespace

// NoView keeps the base from building a text bubble: textView and the base's text column stay
// null, so markFailed() does nothing on a card.
MessageFile::MessageFile(QString message, QString deviceName, int devMode, bool isLeft, bool isFile,
                         QWidget* parent)
    : Message(std::move(message), std::move(deviceName), devMode, isLeft, parent, NoView{}),
      itemIsFile(isFile) {
    initView();
    rate.sample(0);
}

void MessageFile::initView() {
    avatar = pictureLabel(QStringLiteral(":/img/ic_win.png"), avatarSize);
    nameLabel = makeNameLabel();

    nameBox = makeTextView();
    nameBox->setObjectName(QStringLiteral("fileCardName"));
    nameBox->setMinimumWidth(150);
    nameBox->setStyleSheet(transparentStyle);
    nameBox->setContentsMargins(0, 0, 0, 0);
    // A name is one line of its own direction: nothing in it turns the card around.
    QTextOption option = nameBox->document()->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    nameBox->document()->setDefaultTextOption(option);
    nameBox->document()->setUndoRedoEnabled(false);
    // The base's message holds the item's name here; only the displayed copy goes through
    // visibleName().
    nameBox->setPlainText(SafeText::visibleName(getMessage()));

    typeIcon = new QLabel(this);
    typeIcon->setFixedSize(typeIconSize, typeIconSize);
    typeIcon->setPixmap(typePicture());

    sizeLabel = new QLabel(this);
    sizeLabel->setObjectName(QStringLiteral("fileCardSize"));
    sizeLabel->setTextFormat(Qt::PlainText);
    sizeLabel->setContentsMargins(4, 0, 0, 0);
    sizeLabel->setWordWrap(true);
    sizeLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("fileCardStatus"));
    statusLabel->setTextFormat(Qt::PlainText);
    QFont small = statusLabel->font();
    small.setPointSize(8);
    statusLabel->setFont(small);
    statusLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // One line whatever it shows, so the card keeps its height from start to end; room for the
    // widest speed line, so it keeps its width too.
    const QFontMetrics metrics(small);
    // The 8 pixels are the top margin that setStatus() gives the label, and progressTrack() counts
    // on the same 8.
    statusLabel->setFixedHeight(8 + metrics.height());
    statusLabel->setMinimumWidth(statusIndentInTransfer + metrics.horizontalAdvance(QStringLiteral(
                                                              "1023.9 MB/s \u00b7 00:00:00")));
    // The text is empty, but the call also sets the indent and the "state" property.
    setStatus(QString(), "running");

    retryButton = new QPushButton(QStringLiteral("重试"), this);
    retryButton->setObjectName(QStringLiteral("fileCardRetry"));
    retryButton->setFlat(true);
    retryButton->setCursor(Qt::PointingHandCursor);
    retryButton->setFont(small);
    retryButton->setFixedHeight(metrics.height()); // on the status text's line, at the card's end
    retryButton->setToolTip(QStringLiteral("再发送一次"));
    retryButton->hide();
    connect(retryButton, &QPushButton::clicked, this, &MessageFile::retryRequested);
    auto* statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    statusRow->addWidget(statusLabel);
    statusRow->addWidget(retryButton, 0, Qt::AlignBottom);

    auto* details = new QVBoxLayout;
    details->setSpacing(0);
    details->setContentsMargins(5, 0, 10, 5);
    details->addWidget(nameBox, 0, Qt::AlignLeft);
    details->addWidget(sizeLabel);
    details->addLayout(statusRow);
    // Kept as a member because paintEvent() takes the card's rectangle from its geometry.
    body = new QHBoxLayout;
    body->setContentsMargins(10, 10, 0, 10);
    body->addWidget(typeIcon);
    body->addLayout(details);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(nameLabel);
    column->addLayout(body);
    auto* row = new QHBoxLayout(this);
    arrangeRow(row, avatar, column);
    adjustTextWidth();
}

void MessageFile::adjustTextWidth() {
    nameBox->ensurePolished();
    QTextDocument* doc = nameBox->document();
    // The name wraps within the room the card has beside its picture.
    doc->setTextWidth(std::max(110, widthLimit() - nameRoomTaken));
    // The layout above wraps at the available room; this narrows the box to the widest resulting
    // line. With a parent 1000 pixels wide the room is 500 - 145 = 355, and an ideal width of
    // 200.3 gives a box of 201. The floor is 110.
    const int width = static_cast<int>(std::max(std::ceil(doc->idealWidth()), 110.0));
    // Laid out again at the final width, since the height taken below depends on it.
    doc->setTextWidth(width);
    nameBox->setFixedWidth(width);
    const QMargins margins = nameBox->viewport()->contentsMargins();
    nameBox->setFixedHeight(static_cast<int>(doc->size().height()) + margins.top() +
                            margins.bottom() + 3);
    sizeLabel->setMaximumWidth(widthLimit());
    // The cap never drops below the minimum width, which reserves room for the widest speed line.
    statusLabel->setMaximumWidth(std::max(widthLimit(), statusLabel->minimumWidth()));
}

void MessageFile::setProgress(int value) {
    progress = std::clamp(value, 0, 100);
    // The value is still stored after the end, but a late report must not overwrite the result
    // text.
    if (transferEnded)
        return;
    // Bytes are derived from the size, so the size has to be set first: 1000 bytes at 37 percent
    // count as 370.
    rate.sample(fileSize * progress / 100);
    setStatus(rate.text(fileSize), "running");
}

// Changes the size label only; the speed line takes up the new size at the next setProgress().
void MessageFile::setFileSize(long long size) {
    fileSize = size;
    sizeLabel->setText(Utils::computeSize(size));
}

void MessageFile::setEnded(bool v) {
    transferEnded = v;
    // transferEnded is assigned before this because setStatus() reads it: the indent falls from
    // 114 to 4 pixels. A result that is already shown stays.
    if (transferEnded && !finalShown)
        setStatus(QString(), "running");
    followRetry();
    update();
}

// May come before or after setEnded(true): both call followRetry(), and the button appears once
// the two have happened. A reason is appended only to a failure.
void MessageFile::setCompleted(bool ok, const QString& reason) {
    completed = ok;
    finalShown = true;
    QString text = ok ? (isLeft() ? QStringLiteral("接收成功") : QStringLiteral("发送成功"))
                      : (isLeft() ? QStringLiteral("接收失败") : QStringLiteral("发送失败"));
    if (!ok && !reason.isEmpty())
        text += QStringLiteral("：") + reason;
    setStatus(text, ok ? "ok" : "failed");
    statusLabel->setToolTip(ok ? QString() : text); // the whole text, where the line cuts it
    followRetry();
}

void MessageFile::setPeer(const QString& v) {
    peer = v;
    followRetry();
}

// Only a sent card qualifies, and only after its transfer has ended with a failure shown. A path
// and a peer must be set as well.
bool MessageFile::canRetry() const {
    return !isLeft() && transferEnded && finalShown && !completed && !filePath.isEmpty() &&
           !peer.isEmpty();
}

// Size, path and peer are kept for the new attempt. The flags are cleared before setStatus(),
// which then restores the indent beside the bar, and the fresh rate forgets the samples of the
// failed run.
void MessageFile::restart() {
    transferEnded = false;
    completed = false;
    finalShown = false;
    progress = 0;
    rate = TransferRate();
    rate.sample(0);
    statusLabel->setToolTip(QString());
    setStatus(QString(), "running");
    followRetry();
    update();
}

bool MessageFile::showsRetry() const {
    // Asks for the button's own hidden flag, so the answer holds even while the card itself is not
    // on screen.
    return !retryButton->isHidden();
}

void MessageFile::followRetry() {
    retryButton->setVisible(canRetry());
}

void MessageFile::setIsFile(bool v) {
    itemIsFile = v;
    typeIcon->setPixmap(typePicture());
}

QPixmap MessageFile::typePicture() const {
    return Pictures::scaled(itemIsFile ? QStringLiteral(":/img/rc_file_icon_file.png")
                                       : QStringLiteral(":/img/rc_dir_blue_icon.png"),
                            typeIconSize, devicePixelRatioF());
}

void MessageFile::setClock(TransferRate::Clock clock) {
    rate = TransferRate(std::move(clock));
    // The new rate starts from the bytes already done, so they do not count as a sudden burst at
    // the next sample.
    rate.sample(fileSize * progress / 100);
}

QString MessageFile::statusText() const {
    return statusLabel->text();
}

QString MessageFile::shownName() const {
    return nameBox->toPlainText();
}

// The theme colours the status line by its state (see the style sheets' fileCardStatus rules).
void MessageFile::setStatus(const QString& text, const char* state) {
    statusLabel->setText(text);
    // The indent is needed only while paintEvent() draws the bar, that is until transferEnded.
    const bool running = qstrcmp(state, "running") == 0 && !transferEnded;
    statusLabel->setContentsMargins(running ? statusIndentInTransfer : 4, 8, 0, 0);
    // Style sheet rules that select on a property are matched again only when the widget is
    // repolished. Comparing first spares that work on each progress step, where the state stays
    // "running".
    if (statusLabel->property("state").toByteArray() != state) {
        statusLabel->setProperty("state", QByteArray(state));
        statusLabel->style()->unpolish(statusLabel);
        statusLabel->style()->polish(statusLabel);
    }
}

// Centred on the status line's first text line, where the speed stands beside it.
QRect MessageFile::progressTrack() const {
    const QPoint at = statusLabel->pos();
    const int line = statusLabel->fontMetrics().height();
    // For a label at (80, 50) with a line height of 14 the track starts at x = 85 and y = 50 + 8 +
    // 5 = 63.
    return {at.x() + 5, at.y() + 8 + (line - trackHeight) / 2, trackWidth, trackHeight};
}

void MessageFile::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(bubbleColour());
    const QRect card = body->geometry();
    // Starts at the layout's left margin, 10 pixels before the picture. QRect::right() is the last
    // pixel inside, hence 11: a picture at x = 60 and a right edge of 359 give x = 50 and width
    // 310.
    painter.drawRoundedRect(
        QRect(typeIcon->x() - 10, card.top(), card.right() - typeIcon->x() + 11, card.height()), 5,
        5);
    if (!transferEnded) {
        const QRect track = progressTrack();
        // One pixel per percent, on pixel boundaries.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setBrush(trackColour);
        painter.drawRect(track);
        painter.setPen(Qt::NoPen);
        painter.setBrush(barColour);
        painter.drawRect(QRect(track.topLeft(), QSize(progress, trackHeight)));
    }
    Message::paintEvent(event);
}

void MessageFile::changeEvent(QEvent* event) {
    // Goes past Message::changeEvent(), which restyles a textView that cards lack. The card's
    // colour is read afresh at each paint.
    QWidget::changeEvent(event);
}
