#include "transfer/EntryRelease.h"

#include "transfer/LFile.h"
#include "ui/CorvaneWindow.h"

#include <QMetaObject>

void releaseEntryLater(LFile* entry) {
    if (!entry)
        return;
    CorvaneWindow* window = CorvaneWindow::getInstance();
    if (!window) {
        delete entry; // nobody holds it
        return;
    }
    QMetaObject::invokeMethod(
        window, [entry] { delete entry; }, Qt::QueuedConnection);
}
