/*
 * Builds and fills one row that describes a device. The constructor lays out the labels once;
 * setDevice then stores a copy of the device, writes the texts and lets showKind and showBattery
 * choose pictures and colours from that copy. It can be called again on the same row, since each
 * call sets texts, pictures and visibility anew. The name column takes the width the fixed-size
 * parts leave over.
 */
#include "widgets/DeviceItem.h"

#include "widgets/DeviceTexts.h"
#include "widgets/Pictures.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// A one-line label that gives up width rather than pushing the battery out of the row: a long
// name ends in an ellipsis. It always lays out left to right, whatever script the name is in.
class ElidingLabel : public QLabel {
public:
    explicit ElidingLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        // Ignored makes the layout disregard the text's own width, so a long name cannot widen the
        // row.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        // Only the painted string is shortened; text() keeps the full name, so a wider row shows
        // more of it at the next paint.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        painter.setLayoutDirection(Qt::LeftToRight);
        style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter,
                              palette(), isEnabled(), shown, foregroundRole());
    }
};

QLabel* plainLabel(QWidget* parent, const char* objectName) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(objectName));
    // Without this QLabel guesses the format, and a value that looks like markup would be rendered
    // as such.
    label->setTextFormat(Qt::PlainText);
    return label;
}

struct BatteryLook {
    const char* picture;
    const char* style;
};

// Charging wins over the level, and the tests run from high to low, each relying on the ones
// before it. The bounds are exclusive: 80 fails the first test and gets battery3, 41 gets
// battery2, and 10 falls through to the red battery0.
BatteryLook batteryLook(int level, signed char chargeStatus) {
    static constexpr const char* green = "QLabel { color : #00bd0d; }";
    if (chargeStatus == 1)
        return {":/img/ic_charging.png", green};
    if (level > 80 && level <= 100)
        return {":/img/ic_battery4.png", green};
    if (level > 60)
        return {":/img/ic_battery3.png", green};
    if (level > 40)
        return {":/img/ic_battery2.png", "QLabel { color : #65a30d; }"};
    if (level > 10)
        return {":/img/ic_battery1.png", "QLabel { color : #eab308; }"};
    return {":/img/ic_battery0.png", "QLabel { color : #dc2626; }"};
}

} // namespace

// Each label has this row as its parent, so Qt deletes them together and the raw pointers need no
// cleanup.
DeviceItem::DeviceItem(QWidget* parent)
    : QWidget(parent), kindIcon(plainLabel(this, "kindIcon")), nameLabel(new ElidingLabel(this)),
      ipLabel(plainLabel(this, "ipLabel")), batteryIcon(plainLabel(this, "batteryIcon")),
      batteryLabel(plainLabel(this, "batteryLabel")) {
    nameLabel->setObjectName(QStringLiteral("nameLabel"));
    QFont nameFont = nameLabel->font();
    nameFont.setWeight(QFont::DemiBold);
    nameLabel->setFont(nameFont);
    // A grey that reads on the light and on the dark theme alike.
    ipLabel->setStyleSheet(QStringLiteral("QLabel { color : #8a93a3; }"));
    QFont ipFont = ipLabel->font();
    ipFont.setPointSizeF(ipFont.pointSizeF() * 0.9);
    ipLabel->setFont(ipFont);

    kindIcon->setFixedSize(kindIconSize, kindIconSize);
    kindIcon->setAlignment(Qt::AlignCenter);
    batteryIcon->setFixedSize(15, rowHeight);
    batteryIcon->setAlignment(Qt::AlignCenter);
    batteryLabel->setFixedWidth(35);
    QFont percentFont = batteryLabel->font();
    percentFont.setPointSize(8);
    batteryLabel->setFont(percentFont);
    for (QLabel* fixed : {kindIcon, batteryIcon, batteryLabel})
        fixed->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // Equal stretches above and below keep the texts centred, and when the address is hidden the
    // name moves to the middle alone.
    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    text->addStretch();
    text->addWidget(nameLabel);
    text->addWidget(ipLabel);
    text->addStretch();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 6, 0);
    row->setSpacing(10);
    row->addWidget(kindIcon);
    // Only this column stretches. Margins (16), fixed widths (32 + 15 + 35) and three gaps of 10
    // take 128 pixels, so a row 245 wide leaves 117 for the name.
    row->addLayout(text, 1);
    row->addWidget(batteryIcon);
    row->addWidget(batteryLabel);
}

void DeviceItem::setDevice(const Device& value) {
    // Stored first, because showKind and showBattery read the member and not the argument.
    device = value;
    // The version stands at the end, so it is the first thing an ellipsis cuts off.
    nameLabel->setText(DeviceTexts::visible(device.getDevName()) + QStringLiteral(" (V") +
                       QString::number(device.getDataVersion()) + QLatin1Char(')'));
    ipLabel->setText(DeviceTexts::visible(device.getDevIp()));
    ipLabel->setHidden(device.getDevIp().isEmpty());
    batteryLabel->setText(QString::number(device.getBatteryLevel()) + QLatin1Char('%'));
    showKind();
    showBattery();
}

void DeviceItem::showKind() {
    kindIcon->setPixmap(Pictures::scaled(Pictures::ofDeviceKind(device.getDevMode()), kindIconSize,
                                         devicePixelRatioF()));
}

void DeviceItem::showBattery() {
    const int level = device.getBatteryLevel();
    // Zero or less counts as not reported. Hiding both labels also frees their widths and gaps, 70
    // pixels in all, for the name.
    const bool known = level > 0;
    batteryIcon->setVisible(known);
    batteryLabel->setVisible(known);
    if (!known)
        return;
    const BatteryLook look = batteryLook(level, device.getChargeStatus());
    batteryIcon->setPixmap(
        Pictures::scaled(QLatin1String(look.picture), batteryIconSize, devicePixelRatioF()));
    // Replaces the whole previous style sheet, so no colour from an earlier level remains.
    batteryLabel->setStyleSheet(QLatin1String(look.style));
}
