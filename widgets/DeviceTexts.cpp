/*
 * Makes display and clipboard text from a device record. visible() goes through a text one code
 * point at a time, asks needsStandIn() about it and appends either the character or its standIn().
 * summary() ends with the line webAddress() builds, so both give the same address.
 */
#include "widgets/DeviceTexts.h"

#include <algorithm>

namespace {

bool isBidiControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool needsStandIn(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph || isBidiControl(c);
}

QString standIn(char32_t c) {
    // Control Pictures follow C0 in order: a tab, 0x09, becomes U+2409.
    if (c < 0x20)
        return QChar(char16_t(0x2400 + c));
    if (c == 0x7F)
        return QChar(char16_t(0x2421));
    // Padded to four digits: 0x85 gives "<U+0085>".
    return QStringLiteral("<U+%1>").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

namespace DeviceTexts {

QString visible(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    // UCS-4, so a surrogate pair is tested and copied as one character.
    for (const char32_t c : text.toUcs4()) {
        if (needsStandIn(c))
            shown += standIn(c);
        else
            shown += QString::fromUcs4(&c, 1);
    }
    return shown;
}

QString webAddress(const Device& device) {
    return QStringLiteral("http://") + device.getDevIp() + QLatin1Char(':') +
           QString::number(device.getDevPort());
}

QString summary(const Device& device) {
    // A negative battery level is written as 0.
    return QStringLiteral("设备名称: ") + device.getDevName() + QLatin1Char('\n') +
           QStringLiteral("设备电量: ") + QString::number(std::max(device.getBatteryLevel(), 0)) +
           QStringLiteral("%\n") + QStringLiteral("是否在充电: ") +
           (device.getChargeStatus() == 1 ? QStringLiteral("是") : QStringLiteral("否")) +
           QLatin1Char('\n') + QStringLiteral("设备IP: ") + device.getDevIp() + QLatin1Char('\n') +
           QStringLiteral("网页地址: ") + webAddress(device);
}

} // namespace DeviceTexts
