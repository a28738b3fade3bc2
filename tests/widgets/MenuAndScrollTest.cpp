/*
 * Sends synthetic mouse, help, context menu and wheel events to text widgets and a message list,
 * then checks menus, clipboard, selection and scroll position. Menu tests go through rightClick,
 * which queues its callback before sending the press because the menu has to be inspected while
 * the press is still being handled. The clipboard is shared by the process, so a case that reads
 * it first writes a known value.
 */
#include "ChatView.h"
#include "support/QtPrinters.h"
#include "widgets/CustomTextBrowser.h"
#include "widgets/EditTextEventFilter.h"
#include "widgets/SmoothScrollHandler.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Keeps menu order, so comparing the list pins the order of the actions as well as their wording.
QStringList textsOf(const QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
        out << a->text();
    return out;
}

// Right-clicks `target` the way the window system does, and hands the menu that opens to
// `onMenu` while it is open (then closes it). Returns whether the press was consumed.
bool rightClick(QWidget* target, const std::function<void(QMenu*)>& onMenu) {
    bool seen = false;
    // Must be queued before the press: sendEvent does not return until the menu's own event loop
    // ends, and that loop is what fires this timer. The lambda holds locals by reference, so it
    // has to run before this function returns.
    QTimer::singleShot(0, target, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            seen = true;
            onMenu(menu);
            // Triggering an action from code does not close its menu; closing it ends the nested
            // loop and lets sendEvent return.
            menu->close();
        }
    });
    const QPoint at = target->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    const bool consumed = QApplication::sendEvent(target, &press);
    EXPECT_TRUE(seen) << "no menu opened";
    return consumed;
}

// Picks the first action with this text. A missing one is recorded as a non-fatal failure, so
// control returns to rightClick and the menu still gets closed.
void trigger(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) {
            a->trigger();
            return;
        }
    ADD_FAILURE() << "no action " << text.toStdString();
}

} // namespace

TEST(BubbleMenu, CopiesTheSelectionOrTheWholeText) {
    struct Case {
        const char* what;
        int selectFrom, selectTo; // -1: no selection
        const char* action;
        const char* clipboard;
        const char* selected;
    } cases[] = {
        {"copy without selection", -1, -1, "复制", "hello world", ""},
        {"copy with selection", 6, 11, "复制", "world", "world"},
        {"select all", -1, -1, "选择全部", "unchanged", "hello world"},
    };
    ChatView view;
    Message* bubble = view.text("hello world", "PC-1", 2, true);
    view.central.show();
    QApplication::processEvents();
    auto* text = bubble->findChild<CustomTextBrowser*>(QStringLiteral("bubbleText"));
    for (const Case& c : cases) {
        // A marker value: "select all" must leave it alone, and a copy must replace it.
        QApplication::clipboard()->setText("unchanged");
        QTextCursor cursor = text->textCursor();
        // The cases share one bubble, so the selection left by the previous case has to go first.
        cursor.clearSelection();
        if (c.selectFrom >= 0) {
            cursor.setPosition(c.selectFrom);
            cursor.setPosition(c.selectTo, QTextCursor::KeepAnchor);
        }
        // textCursor() returned a copy, so the selection takes effect only when it is set back.
        // Positions 6 to 11 of "hello world" select "world".
        text->setTextCursor(cursor);
        bool openFlag = false;
        const bool consumed = rightClick(text->viewport(), [&](QMenu* menu) {
            EXPECT_EQ(textsOf(menu), QStringList({"复制", "选择全部"})) << c.what;
            // Read while the menu is up, since the flag must be false again once rightClick
            // returns.
            openFlag = text->isMenuOpen();
            trigger(menu, QString::fromUtf8(c.action));
        });
        EXPECT_TRUE(consumed) << c.what;
        EXPECT_TRUE(openFlag) << c.what;
        EXPECT_FALSE(text->isMenuOpen()) << c.what;
        EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8(c.clipboard)) << c.what;
        EXPECT_EQ(text->textCursor().selection().toPlainText(), QString::fromUtf8(c.selected))
            << c.what;
    }
}

TEST(BubbleMenu, NoToolTips) {
    CustomTextBrowser view;
    view.setToolTip("tip");
    view.resize(200, 100);
    view.show();
    QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), view.mapToGlobal(QPoint(10, 10)));
    // The help event goes to the viewport and to the browser itself, so neither route may bring up
    // the tip.
    QApplication::sendEvent(view.viewport(), &help);
    QApplication::sendEvent(&view, &help);
    EXPECT_FALSE(QToolTip::isVisible());
}

TEST(EditBoxMenu, ActionsWorkOnTheBox) {
    struct Case {
        const char* action;
        const char* before;
        int selectFrom, selectTo;
        const char* clipboardBefore;
        const char* after;
        const char* clipboardAfter;
    } cases[] = {
        {"复制", "abcdef", 1, 3, "x", "abcdef", "bc"},
        {"剪切", "abcdef", 1, 3, "x", "adef", "bc"},
        {"粘贴", "abcdef", 6, 6, "XYZ", "abcdefXYZ", "XYZ"},
        {"选择全部", "abcdef", 0, 0, "x", "abcdef", "x"},
        {"取消", "abcdef", 1, 3, "x", "abcdef", "x"},
    };
    // Both ways of attaching the filter must behave alike, although the second registers it on the
    // box while the press goes to the box's viewport.
    for (bool viaInstall : {true, false}) {
        for (const Case& c : cases) {
            QTextEdit edit;
            edit.setAcceptRichText(false);
            edit.resize(300, 120);
            if (viaInstall)
                EditTextEventFilter::install(&edit);
            else
                edit.installEventFilter(EditTextEventFilter::getInstance());
            edit.show();
            QApplication::processEvents();
            edit.setPlainText(c.before);
            QTextCursor cursor = edit.textCursor();
            // Set after setPlainText, which resets the cursor. Positions 1 to 3 of "abcdef" cover
            // "bc", so cutting leaves "adef"; 6 to 6 is an empty selection at the end, where the
            // paste lands.
            cursor.setPosition(c.selectFrom);
            cursor.setPosition(c.selectTo, QTextCursor::KeepAnchor);
            edit.setTextCursor(cursor);
            QApplication::clipboard()->setText(c.clipboardBefore);
            const bool consumed = rightClick(edit.viewport(), [&](QMenu* menu) {
                EXPECT_EQ(textsOf(menu), QStringList({"复制", "粘贴", "剪切", "选择全部", "取消"}));
                EXPECT_EQ(menu->parentWidget(), &edit);
                trigger(menu, QString::fromUtf8(c.action));
            });
            EXPECT_TRUE(consumed) << c.action;
            EXPECT_EQ(edit.toPlainText(), QString::fromUtf8(c.after)) << c.action;
            EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8(c.clipboardAfter))
                << c.action;
            // Selecting all changes neither text nor clipboard, so the selection itself is the
            // evidence that the action ran.
            if (QString::fromUtf8(c.action) == QString::fromUtf8("选择全部")) {
                EXPECT_EQ(edit.textCursor().selectedText(), QString::fromUtf8(c.before));
            }
        }
    }
}

// The box's own standard menu never follows ours.
TEST(EditBoxMenu, StandardMenuIsSuppressed) {
    QTextEdit edit;
    EditTextEventFilter::install(&edit);
    edit.resize(200, 100);
    edit.show();
    QApplication::processEvents();
    bool popup = false;
    // Closes any popup that does appear, because a menu running its own loop would otherwise block
    // the test. With no popup, the timer fires in processEvents below and finds nothing.
    QTimer::singleShot(0, &edit, [&] {
        if (QWidget* w = QApplication::activePopupWidget()) {
            popup = true;
            w->close();
        }
    });
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 10),
                           edit.mapToGlobal(QPoint(10, 10)));
    EXPECT_TRUE(QApplication::sendEvent(edit.viewport(), &menu));
    QApplication::processEvents();
    EXPECT_FALSE(popup);
}

TEST(SmoothScroll, OneFixedStepPerNotch) {
    // A notch is 120 units. Less than one moves nothing, and a larger delta still moves one step:
    // -240 takes the bar from 100 to 130, and 480 takes it to 70.
    struct Case {
        int delta;
        int moved;
    } cases[] = {{60, 0},    {-60, 0},   {119, 0},   {-119, 0}, {-120, 30},
                 {-240, 30}, {120, -30}, {480, -30}, {0, 0}};
    ChatView view;
    for (int i = 0; i < 60; ++i)
        view.text(QStringLiteral("message %1").arg(i), "PC", 2, i % 2 == 0);
    auto* handler = new SmoothScrollHandler(view.list, 30);
    // The list owns the handler as its parent and deletes it, so the bare `new` needs no matching
    // delete.
    EXPECT_EQ(handler->parent(), view.list);
    view.central.show();
    QApplication::processEvents();
    QScrollBar* bar = view.list->verticalScrollBar();
    // The bar needs room on both sides of 100, or clamping at an end would hide a wrong step.
    ASSERT_GT(bar->maximum(), 200);
    for (const Case& c : cases) {
        bar->setValue(100);
        const QPointF at(20, 20);
        QWheelEvent wheel(at, view.list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, c.delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        EXPECT_TRUE(QApplication::sendEvent(view.list->viewport(), &wheel)) << c.delta;
        // Read with no event processing in between, so the whole step must be applied while the
        // wheel event is handled, not by a later animation.
        EXPECT_EQ(bar->value(), 100 + c.moved) << c.delta;
    }
}
