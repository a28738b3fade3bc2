#pragma once

#include <QObject>

#include <memory>

class QMenu;
class QTextEdit;

// One context menu for every text edit box ("复制", "粘贴", "剪切", "选择全部", "取消"), and no
// tool tips. One instance for the whole process.
class EditTextEventFilter : public QObject {
    Q_OBJECT
public:
    static EditTextEventFilter* getInstance();

    // Watches `edit` and its viewport, which receives the box's mouse events. Installing the
    // filter on the box alone works too: it then follows to the viewport with the box's next
    // event.
    static void install(QTextEdit* edit);
    // The menu a right click on `edit` opens; its actions act on `edit`.
    static std::unique_ptr<QMenu> createContextMenu(QTextEdit* edit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EditTextEventFilter() = default;
};
