#pragma once

#include <QObject>

class QAbstractScrollArea;

// Fixed-step wheel scrolling for a scroll area: one step per wheel notch, whatever the size of
// the wheel's delta; the fine-grained deltas of a touchpad below a notch move nothing.
class SmoothScrollHandler : public QObject {
    Q_OBJECT
public:
    // A child of `area`, watching `area`'s viewport; `step` in pixels.
    SmoothScrollHandler(QAbstractScrollArea* area, int step);
    int getStep() const { return step; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractScrollArea* area;
    QObject* viewport;
    int step;
};
