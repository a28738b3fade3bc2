#include "widgets/SmoothScrollHandler.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace {
constexpr int notch = 120; // one wheel notch in eighths of a degree
}

SmoothScrollHandler::SmoothScrollHandler(QAbstractScrollArea* area, int step)
    : QObject(area), area(area), viewport(area->viewport()), step(step) {
    viewport->installEventFilter(this);
}

bool SmoothScrollHandler::eventFilter(QObject* watched, QEvent* event) {
    // Compared with the viewport kept from the start: the filter also sees the events of the
    // area's own destruction, when it may no longer be asked anything.
    if (watched != viewport || event->type() != QEvent::Wheel)
        return QObject::eventFilter(watched, event);
    const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
    QScrollBar* bar = area->verticalScrollBar();
    if (delta <= -notch)
        bar->setValue(bar->value() + step);
    else if (delta >= notch)
        bar->setValue(bar->value() - step);
    return true;
}
