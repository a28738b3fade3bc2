/*
 * Shows text that can be selected and copied, and handles right clicks, tool tips and links
 * itself. A filter on the view and its viewport sees events first: it drops tool tips and turns a
 * right press into the copy menu. While that menu runs, menuOpen tells focusOutEvent to keep the
 * selection, which copiedText then needs to choose between the whole text and a part.
 */
#include "widgets/CustomTextBrowser.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMenu>
#include <QMouseEvent>
#include <QTextDocumentFragment>

CustomTextBrowser::CustomTextBrowser(QWidget* parent) : QTextBrowser(parent) {
    // Links are made only from escaped plain text, and open outside, never in the bubble.
    setOpenLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &CustomTextBrowser::openLink);
    // Mouse and tool tip events arrive at the viewport, the rest at the view itself.
    installEventFilter(this);
    viewport()->installEventFilter(this);
}

QSize CustomTextBrowser::sizeHint() const {
    return {QAbstractScrollArea::sizeHint().width(), static_cast<int>(document()->size().height())};
}

std::unique_ptr<QMenu> CustomTextBrowser::createContextMenu() {
    auto menu = std::make_unique<QMenu>(this);
    connect(menu->addAction(QStringLiteral("复制")), &QAction::triggered, this,
            &CustomTextBrowser::copySelectionOrAll);
    connect(menu->addAction(QStringLiteral("选择全部")), &QAction::triggered, this,
            &QTextEdit::selectAll);
    return menu;
}

bool CustomTextBrowser::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip)
        return true;
    if (event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::RightButton) {
            // exec runs an event loop of its own and returns once the menu closes, so the flag
            // covers a focus loss that arrives in between.
            menuOpen = true;
            createContextMenu()->exec(press->globalPosition().toPoint());
            menuOpen = false;
            return true;
        }
    }
    return QTextBrowser::eventFilter(watched, event);
}

void CustomTextBrowser::focusOutEvent(QFocusEvent* event) {
    // A selection goes when the user clicks elsewhere, but not while the menu is open.
    if (!menuOpen) {
        QTextCursor cursor = textCursor();
        cursor.clearSelection();
        setTextCursor(cursor);
    }
    QTextBrowser::focusOutEvent(event);
}

void CustomTextBrowser::contextMenuEvent(QContextMenuEvent* event) {
    // Accepted without showing anything, so the standard menu stays away and the event does not
    // travel on to the parent.
    event->accept();
}

void CustomTextBrowser::setWholeText(const QString& text, bool breaks) {
    wholeText = text;
    hasWholeText = true;
    breaksAdded = breaks;
}

QString CustomTextBrowser::copiedText() const {
    const QTextCursor cursor = textCursor();
    // characterCount includes the final paragraph separator: "abc" counts 4, so a selection from 0
    // to 3 is already everything.
    const bool all =
        !cursor.hasSelection() ||
        (cursor.selectionStart() == 0 && cursor.selectionEnd() >= document()->characterCount() - 1);
    if (all)
        return hasWholeText ? wholeText : toPlainText();
    QString part = cursor.selection().toPlainText();
    // Zero-width spaces go only when setWholeText announced added breaks; otherwise they belong to
    // the text and stay.
    if (breaksAdded)
        part.remove(QChar(0x200b));
    return part;
}

void CustomTextBrowser::copySelectionOrAll() {
    QApplication::clipboard()->setText(copiedText());
}

void CustomTextBrowser::openLink(const QUrl& url) {
    // Links with another scheme, such as file or mailto, are dropped silently.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        QDesktopServices::openUrl(url);
}
