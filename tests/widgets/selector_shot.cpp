// Renders the device selector with three devices, in a light and a dark look side by side, to
// a PNG: selector_shot [out.png]. Run it with QT_QPA_PLATFORM=offscreen.
#include "FakePeers.h"
#include "widgets/DeviceSelector.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include <memory>

namespace {

// The rules of the two themes that the selector's window meets.
const char* const lightLook = R"(
* { background: #ffffff; color: #000000; }
QLabel { background: transparent; color: #000000; }
QListWidget { background: #ffffff; color: #000000; border: none; outline: none; }
QListWidget::item { background: #ffffff; }
QListWidget::item:hover, QListWidget::item:selected { background: rgba(153, 221, 255, 0.63); color: #000000; }
)";
const char* const darkLook = R"(
* { background: #2e2e2e; color: #dcdcdc; }
QLabel { background: transparent; color: #dcdcdc; }
QListWidget { background: #2e2e2e; color: rgb(51, 51, 51); border: 1px solid #2e2e2e; }
QListWidget::item { background: #2e2e2e; }
QListWidget::item:hover { background: #5a5a5a; }
QListWidget::item:selected { background: #4a4a4a; color: #ffffff; }
)";

QPixmap render(const char* look, const std::shared_ptr<FakePeers>& peers) {
    qApp->setStyleSheet(QLatin1String(look));
    auto* selector = new DeviceSelector([](Device) {}, true, FakePeers::sourceOf(peers));
    selector->move(400, 300); // away from the pointer, which would hover a row
    selector->show();
    QCoreApplication::processEvents();
    QPixmap shot = selector->grab();

    delete selector;
    return shot;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPointSize(10);
    QApplication::setFont(font);

    auto peers = std::make_shared<FakePeers>();
    peers->add(makeDevice("小米 14 Pro", "192.168.1.23", 5856, 1, 4, 67, 1));
    peers->add(makeDevice("书房台式机", "192.168.1.5", 5856, 2, 5, -1, -1));
    peers->add(makeDevice("Galaxy Tab S9", "192.168.1.41", 5856, 1, 4, 8, 0));

    const QPixmap light = render(lightLook, peers);
    const QPixmap dark = render(darkLook, peers);
    // Laid out in logical pixels, so that a run with QT_SCALE_FACTOR=2 shows the @2x pictures.
    const int gap = 16;
    const QSize size = light.deviceIndependentSize().toSize();
    const qreal ratio = light.devicePixelRatio();
    QPixmap sheet(QSize(2 * size.width() + 3 * gap, size.height() + 2 * gap) * ratio);
    sheet.setDevicePixelRatio(ratio);
    sheet.fill(QColor(0x9a, 0xa3, 0xb2));
    QPainter painter(&sheet);
    painter.drawPixmap(gap, gap, light);
    painter.drawPixmap(2 * gap + size.width(), gap, dark);
    painter.end();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("selector.png");
    return sheet.save(out) ? 0 : 1;
}
