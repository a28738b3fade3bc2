#pragma once

#include <QTextBrowser>

#include <memory>

class QMenu;

// The read-only text of a chat bubble, with a small menu of its own ("复制", "选择全部")
// instead of the standard text menu, and no tool tips.
class CustomTextBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit CustomTextBrowser(QWidget* parent = nullptr);

    // Width: the scroll area's default; height: the document's.
    QSize sizeHint() const override;
    // The menu a right click opens; its actions act on this view.
    std::unique_ptr<QMenu> createContextMenu();
    bool isMenuOpen() const { return menuOpen; }
    // What "复制" gives when nothing, or everything, is selected: the text the view shows may be
    // only its start, with breaks put in (`breaksAdded`) that a copied selection leaves out.
    void setWholeText(const QString& text, bool breaksAdded);
    // What "复制" puts on the clipboard now.
    QString copiedText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void copySelectionOrAll();
    void openLink(const QUrl& url);

    bool menuOpen = false;
    QString wholeText;
    bool hasWholeText = false;
    bool breaksAdded = false;
};
