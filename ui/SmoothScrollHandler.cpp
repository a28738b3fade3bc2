/*
 * Replaces the wheel scrolling of an area with fixed jumps: the handler, a child of that area,
 * filters its viewport's wheel events and moves the vertical bar by `step`, which the bar clamps
 * to its range. Consuming the event keeps the area from scrolling as well.
 */
#include "ui/SmoothScrollHandler.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace {
constexpr int notch = 120; // one wheel notch in eighths of a degree
}

SmoothScrollHandler::SmoothScrollHandler(QAbstractScrollArea* area, int step)
    : QObject(area), area(area), step(step) {
    area->viewport()->installEventFilter(this);
}

bool SmoothScrollHandler::eventFilter(QObject* watched, QEvent* event) {
    if (watched != area->viewport() || event->type() != QEvent::Wheel)
        return QObject::eventFilter(watched, event);
    const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
    QScrollBar* bar = area->verticalScrollBar();
    if (delta <= -notch)
        bar->setValue(bar->value() + step);
    else if (delta >= notch)
        bar->setValue(bar->value() - step);
    return true;
}
