#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Runs `act` on the first widget `pick` finds, looked for from the event loop every 20 ms for
// at most 10 s. Looking stops when the watch goes, so an `act` that refers to the test's own
// variables never runs after them; a window that never opens lets the test's checks fail.
template <class W> class [[nodiscard]] WidgetWatch {
public:
    WidgetWatch(std::function<W*()> pick, std::function<void(W*)> act)
        : timer(std::make_unique<QTimer>()) {
        clock.start();
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(),
                         [this, pick = std::move(pick), act = std::move(act)] {
                             W* w = pick();
                             if (w || clock.elapsed() > 10000)
                                 timer->stop();
                             if (w)
                                 act(w);
                         });
        timer->start(20);
    }
    WidgetWatch(const WidgetWatch&) = delete;
    WidgetWatch& operator=(const WidgetWatch&) = delete;

private:
    std::unique_ptr<QTimer> timer;
    QElapsedTimer clock;
};

// The next popup menu or modal window.
inline WidgetWatch<QWidget> onNextModal(std::function<void(QWidget*)> act) {
    return {[] {
                QWidget* w = QApplication::activePopupWidget();
                return w ? w : QApplication::activeModalWidget();
            },
            std::move(act)};
}

// The next message box, even over a modal window that is already open.
inline WidgetWatch<QMessageBox> onNextMessageBox(std::function<void(QMessageBox*)> act) {
    return {[] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
            std::move(act)};
}
