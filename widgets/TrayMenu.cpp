/*
 * Builds the tray menu and decides which icon activation opens the window.
 */
#include "widgets/TrayMenu.h"

#include <QMenu>

namespace tray {

std::unique_ptr<QMenu> makeMenu(std::function<void()> showWindow, std::function<void()> quit) {
    auto menu = std::make_unique<QMenu>();
    // With the menu as context, the callbacks are dropped when the menu is destroyed; the caller
    // owns it and must keep it alive.
    QObject::connect(menu->addAction(QStringLiteral("显示窗口")), &QAction::triggered, menu.get(),
                     std::move(showWindow));
    QObject::connect(menu->addAction(QStringLiteral("退出")), &QAction::triggered, menu.get(),
                     std::move(quit));
    return menu;
}

bool showsWindow(QSystemTrayIcon::ActivationReason reason) {
    return reason == QSystemTrayIcon::Trigger;
}

} // namespace tray
