#include "device/Device.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace {

// Peers are other programs, so a field may arrive as text, as a fraction or far too large;
// anything that is not exactly a 32-bit integer counts as absent.
int int32From(const QJsonValue& value) {
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number ||
        number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(number);
}

} // namespace

QJsonObject Device::toJsonObject() const {
    QJsonObject object;
    object.insert(QStringLiteral("devName"), devName);
    object.insert(QStringLiteral("devIp"), devIp);
    object.insert(QStringLiteral("devNetMask"), devNetMask);
    object.insert(QStringLiteral("devBrotIp"), devBrotIp);
    object.insert(QStringLiteral("devPort"), devPort);
    object.insert(QStringLiteral("devMode"), devMode);
    object.insert(QStringLiteral("dataVersion"), dataVersion);
    object.insert(QStringLiteral("uniqueUUid"), uniqueUUid);
    object.insert(QStringLiteral("batteryLevel"), batteryLevel);
    object.insert(QStringLiteral("chargeStatus"), static_cast<int>(chargeStatus));
    return object;
}

void Device::fromJsonObject(const QJsonObject& object) {
    // QJsonValue::toString() already gives an empty text for every non-string value.
    devName = object.value(QLatin1String("devName")).toString();
    devIp = object.value(QLatin1String("devIp")).toString();
    devNetMask = object.value(QLatin1String("devNetMask")).toString();
    devBrotIp = object.value(QLatin1String("devBrotIp")).toString();
    devPort = int32From(object.value(QLatin1String("devPort")));
    devMode = int32From(object.value(QLatin1String("devMode")));
    dataVersion = int32From(object.value(QLatin1String("dataVersion")));
    uniqueUUid = object.value(QLatin1String("uniqueUUid")).toString();
    batteryLevel = int32From(object.value(QLatin1String("batteryLevel")));
    // Modular in C++20: 255 becomes -1, as a signed byte on the wire would.
    chargeStatus = static_cast<signed char>(int32From(object.value(QLatin1String("chargeStatus"))));
}

// Some peers read the address as "devIp", others as "devIP": the greeting carries both.
QByteArray Device::toGreeting() const {
    QJsonObject o = toJsonObject();
    o.insert(QStringLiteral("devIP"), devIp);
    return QJsonDocument(o).toJson();
}

Device Device::fromGreeting(const QByteArray& json) {
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    Device d;
    d.fromJsonObject(o);
    // A peer's name is cut as in its datagrams: every list and card shows it.
    d.setDevName(boundedName(d.getDevName()));
    if (o.contains(QLatin1String("devIP")))
        d.setDevIp(o.value(QLatin1String("devIP")).toString());
    return d;
}

QString Device::boundedName(const QString& name) {
    if (name.size() <= maxNameLength)
        return name;
    QString cut = name.left(maxNameLength);
    if (cut.back().isHighSurrogate())
        cut.chop(1);
    return cut;
}
