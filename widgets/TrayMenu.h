#pragma once

#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QMenu;

// The tray icon's menu and clicks, apart from the icon itself, so that they also exist where
// the desktop has no tray.
namespace tray {

// "显示窗口" runs showWindow, "退出" runs quit.
std::unique_ptr<QMenu> makeMenu(std::function<void()> showWindow, std::function<void()> quit);

// Only a single click brings the window back; the other clicks leave it to the menu.
bool showsWindow(QSystemTrayIcon::ActivationReason reason);

} // namespace tray
