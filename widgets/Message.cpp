#include "widgets/Message.h"

#include "widgets/CustomTextBrowser.h"
#include "widgets/Pictures.h"
#include "widgets/SafeText.h"
#include "widgets/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

constexpr int avatarSize = 40;
constexpr int maxBubbleWidth = 500;
// The bubble's style sheet pads its text by 10 pixels on every side.
constexpr int bubblePadding = 10;

QString bubbleStyle(const QColor& colour) {
    return QStringLiteral("QTextBrowser { selection-background-color: dodgerblue; "
                          "selection-color: white;background-color: %1; border-radius: 10px; "
                          "padding: 10px;border: none;}")
        .arg(colour.name(QColor::HexRgb));
}

// Links stay readable on a light and on a dark bubble.
QColor linkColourOn(const QColor& bubble) {
    return bubble.lightness() >= 128 ? QColor(0x0b, 0x5c, 0xd6) : QColor(0x7c, 0xb7, 0xff);
}

// The part of `text` a bubble lays out, and how many characters it leaves out.
struct ShownPart {
    QString text;
    qsizetype leftOut = 0;
};

ShownPart shownPart(const QString& text) {
    if (text.size() <= Message::shownChars)
        return {text, 0};
    qsizetype cut = Message::shownChars;
    if (text.at(cut).isLowSurrogate())
        --cut; // never between the halves of one character
    const QStringView rest = QStringView(text).sliced(cut);
    const auto halves =
        std::count_if(rest.begin(), rest.end(), [](QChar c) { return c.isLowSurrogate(); });
    return {text.left(cut) + QStringLiteral("…"), rest.size() - halves};
}

QString moreLine(qsizetype leftOut) {
    return QStringLiteral("其余 %1 字未显示，“复制文本”或“自由复制文本”可取得全文")
        .arg(QLocale(QLocale::Chinese, QLocale::China).toString(qlonglong(leftOut)));
}

} // namespace

Message::Message(QString message, QString deviceName, int devMode, bool isLeft, QWidget* parent)
    : Message(std::move(message), std::move(deviceName), devMode, isLeft, parent, NoView{}) {
    initView();
}

Message::Message(QString message, QString deviceName, int devMode, bool isLeft, QWidget* parent,
                 NoView)
    : QWidget(parent), message(std::move(message)), deviceName(std::move(deviceName)), left(isLeft),
      devMode(devMode) {
    // A received name or text never turns the bubble's layout around.
    setLayoutDirection(Qt::LeftToRight);
}

QColor Message::bubbleColour() const {
    return Theme::bubbleColour(left);
}

QLabel* Message::pictureLabel(const QString& path, int size) {
    auto* label = new QLabel(this);
    label->setFixedSize(size, size);
    label->setPixmap(Pictures::scaled(path, size, devicePixelRatioF()));
    return label;
}

QLabel* Message::makeNameLabel() {
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("bubbleName"));
    label->setTextFormat(Qt::PlainText);
    label->setText(SafeText::visibleName(deviceName));
    if (!left)
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

CustomTextBrowser* Message::makeTextView() {
    auto* view = new CustomTextBrowser(this);
    view->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setFrameShape(QFrame::NoFrame);
    return view;
}

void Message::arrangeRow(QBoxLayout* row, QLabel* picture, QBoxLayout* column) const {
    row->setContentsMargins(0, 5, 0, 5);
    if (left) {
        row->addWidget(picture, 0, Qt::AlignTop);
        row->addLayout(column);
        row->addStretch();
    } else {
        row->addStretch();
        row->addLayout(column);
        row->addWidget(picture, 0, Qt::AlignTop);
    }
}

int Message::widthLimit() const {
    const int parentWidth = parentWidget() ? parentWidget()->width() : maxBubbleWidth * 5 / 4;
    return std::min(static_cast<int>(parentWidth * 0.8), maxBubbleWidth);
}

void Message::initView() {
    avatar = pictureLabel(Pictures::ofDeviceKind(devMode), avatarSize);
    nameLabel = makeNameLabel();
    textView = makeTextView();
    textView->setObjectName(QStringLiteral("bubbleText"));
    const ShownPart shown = shownPart(message);
    const QString visible = SafeText::visibleText(shown.text);
    const QString laidOut = SafeText::breakLongRuns(visible, maxUnbrokenRun, unbrokenRunStep);
    SafeText::setLinkedPlainText(textView->document(), laidOut, linkColourOn(bubbleColour()));
    textView->setWholeText(message, laidOut.size() != visible.size());
    applyBubbleStyle();

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 5, 0, 5);
    column->addWidget(nameLabel);
    column->addWidget(textView, 0, Qt::AlignLeft);
    auto* row = new QHBoxLayout(this);
    arrangeRow(row, avatar, column);
    textColumn = column;
    adjustTextWidth();
    if (shown.leftOut > 0) {
        moreLabel = addLineUnder(QStringLiteral("bubbleMore"));
        moreLabel->setText(moreLine(shown.leftOut));
        fitLineUnder(moreLabel);
    }
}

QLabel* Message::addLineUnder(const QString& objectName) {
    auto* line = new QLabel(this);
    line->setObjectName(objectName);
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    line->setContentsMargins(0, 4, 0, 0);
    line->setAlignment((left ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop);
    textColumn->addWidget(line, 0, left ? Qt::AlignLeft : Qt::AlignRight);
    // The line may be wider than the bubble: the bubble keeps to its own side.
    textColumn->setAlignment(textView, left ? Qt::AlignLeft : Qt::AlignRight);
    line->show(); // now, so that the size the list gives the row counts it
    return line;
}

// As wide as its longest line, up to the bubbles' width: a short bubble above must not fold a
// line that fits, nor a long one run past the edge.
void Message::fitLineUnder(QLabel* line) const {
    line->ensurePolished();
    int widest = 0;
    for (const QString& shown : line->text().split('\n'))
        widest = std::max(widest, line->fontMetrics().horizontalAdvance(shown));
    line->setFixedWidth(std::min(widest + 2, widthLimit()));
}

QString Message::moreText() const {
    return moreLabel ? moreLabel->text() : QString();
}

// Made on the first failure only: a flood of texts builds no labels it never shows.
void Message::markFailed(const QString& note) {
    if (!textColumn)
        return;
    if (!failedLabel)
        failedLabel = addLineUnder(QStringLiteral("bubbleFailed"));
    const QString line = QStringLiteral("发送失败：") + note;
    failedLabel->setText(failedLabel->text().isEmpty() ? line : failedLabel->text() + '\n' + line);
    fitLineUnder(failedLabel);
}

QString Message::failureText() const {
    return failedLabel ? failedLabel->text() : QString();
}

void Message::applyBubbleStyle() {
    const QColor colour = bubbleColour();
    textView->setStyleSheet(bubbleStyle(colour));
    SafeText::recolourLinks(textView->document(), linkColourOn(colour));
}

// Sized once: a short text gets a narrow bubble, a long one wraps at the width limit.
void Message::adjustTextWidth() {
    textView->ensurePolished();
    QTextDocument* doc = textView->document();
    const int limit = widthLimit();
    textView->setFixedWidth(limit);
    doc->setTextWidth(std::max(0, limit - 2 * bubblePadding));
    const int height = static_cast<int>(std::lround(doc->size().height()));
    textView->setFixedHeight(height + 2 * bubblePadding);
    const int ideal = static_cast<int>(std::ceil(doc->idealWidth()));
    textView->setFixedWidth(ideal + 2 * bubblePadding + 1);
}

QSize Message::sizeHint() const {
    return layout() ? layout()->sizeHint() : QWidget::sizeHint();
}

void Message::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
}

void Message::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
}

// A theme switch sets a new application style sheet, which reaches every widget as a style
// change: the bubble takes the new colour at once.
void Message::changeEvent(QEvent* event) {
    if (event->type() == QEvent::StyleChange && textView)
        applyBubbleStyle();
    QWidget::changeEvent(event);
}

// The chat list under the bubble tracks the mouse too.
void Message::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    event->ignore();
}

void Message::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    event->ignore();
}
