#include "ui/CorvaneWindow.h"

#include "app/Config.h"
#include "ui/WindowEventsBridge.h"

#include <QApplication>
#include <QCloseEvent>

#include <map>
#include <string>

namespace {
CorvaneWindow* theWindow = nullptr;
WindowEventsBridge bridge;
} // namespace

CorvaneWindow::CorvaneWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("CorvaneWindow"));
    setWindowTitle(QStringLiteral("Corvane"));
    resize(630, 668);
    setMinimumSize(600, 600);
    setAcceptDrops(true);
    registerMetaTypes();
    theWindow = this;
    setWindowEvents(&bridge);
}

CorvaneWindow::~CorvaneWindow() {
    if (theWindow == this) {
        setWindowEvents(nullptr);
        theWindow = nullptr;
    }
}

CorvaneWindow* CorvaneWindow::getInstance() {
    return theWindow;
}

// Signals cross threads as queued events, which copy their arguments: every argument type must
// be known to the meta-type system before the first emission.
void CorvaneWindow::registerMetaTypes() {
    qRegisterMetaType<LFile*>("LFile*");
    qRegisterMetaType<mlong>("mlong");
    qRegisterMetaType<Device>("Device");
    qRegisterMetaType<std::map<QString, Device>>("std::map<QString,Device>");
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<AcceptFiles*>("AcceptFiles*");
}

void CorvaneWindow::showDeviceSelecter(std::vector<LFile*>* files) {
    if (!files)
        return;
    for (LFile* f : *files)
        pending.emplace_back(f);
    files->clear();
}

void CorvaneWindow::setWindowToTopLayer() {
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void CorvaneWindow::updateWebServiceIp() {}

void CorvaneWindow::closeEvent(QCloseEvent* event) {
    if (config.allow_background_running) {
        event->ignore();
        hide();
        return;
    }
    event->accept();
    QApplication::quit();
}
