/*
 * Gives text edit boxes their own right-click menu and swallows their tool tips through one shared
 * event filter. install() sets the filter on a box and its viewport, and a property on the
 * viewport records that this was done. eventFilter() maps either object back to its box before it
 * acts.
 */
#include "widgets/EditTextEventFilter.h"

#include <QMenu>
#include <QMouseEvent>
#include <QTextEdit>

namespace {

const char* const watchedViewport = "corvaneEditMenuOnViewport";

// The box an event belongs to: the watched box itself or the box whose viewport it is.
QTextEdit* boxOf(QObject* watched) {
    if (auto* edit = qobject_cast<QTextEdit*>(watched))
        return edit;
    // Without a parent the cast gives null; a child that is not the viewport also gives null, and
    // its events take the default path.
    if (auto* edit = qobject_cast<QTextEdit*>(watched->parent()))
        return edit->viewport() == watched ? edit : nullptr;
    return nullptr;
}

} // namespace

EditTextEventFilter* EditTextEventFilter::getInstance() {
    // Kept to the end of the process, like the boxes that use it.
    static EditTextEventFilter* const instance = new EditTextEventFilter;
    return instance;
}

void EditTextEventFilter::install(QTextEdit* edit) {
    edit->installEventFilter(getInstance());
    // The mark sits on the viewport, not the box, so a viewport set later is watched as well.
    if (!edit->viewport()->property(watchedViewport).toBool()) {
        edit->viewport()->setProperty(watchedViewport, true);
        edit->viewport()->installEventFilter(getInstance());
    }
}

std::unique_ptr<QMenu> EditTextEventFilter::createContextMenu(QTextEdit* edit) {
    auto menu = std::make_unique<QMenu>(edit);
    QObject::connect(menu->addAction(QStringLiteral("复制")), &QAction::triggered, edit,
                     &QTextEdit::copy);
    QObject::connect(menu->addAction(QStringLiteral("粘贴")), &QAction::triggered, edit,
                     &QTextEdit::paste);
    QObject::connect(menu->addAction(QStringLiteral("剪切")), &QAction::triggered, edit,
                     &QTextEdit::cut);
    QObject::connect(menu->addAction(QStringLiteral("选择全部")), &QAction::triggered, edit,
                     &QTextEdit::selectAll);
    // Connected to nothing: choosing it only closes the menu.
    menu->addAction(QStringLiteral("取消"));
    return menu;
}

bool EditTextEventFilter::eventFilter(QObject* watched, QEvent* event) {
    QTextEdit* edit = boxOf(watched);
    if (!edit)
        return QObject::eventFilter(watched, event);
    if (watched == edit && !edit->viewport()->property(watchedViewport).toBool())
        install(edit);
    switch (event->type()) {
    case QEvent::ToolTip:
    case QEvent::ContextMenu: // the box's standard menu would follow ours
        return true;
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::RightButton)
            return false;
        // exec() returns once the menu has closed, and the temporary pointer then deletes the
        // menu. The box never gets this press.
        createContextMenu(edit)->exec(press->globalPosition().toPoint());
        return true;
    }
    default:
        return false;
    }
}
