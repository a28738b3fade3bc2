#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

// One endpoint of the peer protocol: one of this computer's own addresses or a peer heard on
// the network. A plain value, copied freely between threads.
class Device {
public:
    // A name is at most this many characters: peers read it from datagrams of 4096 bytes that
    // also carry texts, and no list shows a longer one whole. The settings bound this
    // computer's own name alike; a peer's longer one is cut when it is read.
    static constexpr int maxNameLength = 64;
    // `name` cut to maxNameLength, never between the two halves of a character.
    static QString boundedName(const QString& name);

    const QString& getDevName() const { return devName; }
    void setDevName(const QString& value) { devName = value; }
    const QString& getDevIp() const { return devIp; }
    void setDevIp(const QString& value) { devIp = value; }
    const QString& getDevNetMask() const { return devNetMask; }
    void setDevNetMask(const QString& value) { devNetMask = value; }
    const QString& getDevBrotIp() const { return devBrotIp; }
    void setDevBrotIp(const QString& value) { devBrotIp = value; }
    int getDevPort() const { return devPort; }
    void setDevPort(int value) { devPort = value; }
    int getDevMode() const { return devMode; }
    void setDevMode(int value) { devMode = value; }
    long long getSetTime() const { return setTime; }
    void setSetTime(long long value) { setTime = value; }
    const QString& getUniqueUUid() const { return uniqueUUid; }
    void setUniqueUUid(const QString& value) { uniqueUUid = value; }
    long long getTraffic() const { return traffic; }
    void setTraffic(long long value) { traffic = value; }
    int getDataVersion() const { return dataVersion; }
    void setDataVersion(int value) { dataVersion = value; }
    int getBatteryLevel() const { return batteryLevel; }
    void setBatteryLevel(int value) { batteryLevel = value; }
    signed char getChargeStatus() const { return chargeStatus; }
    void setChargeStatus(signed char value) { chargeStatus = value; }

    // The ten wire fields; setTime and traffic are local bookkeeping and stay out. The keys
    // are inserted in wire order, but QJsonObject itself keeps them sorted by name.
    QJsonObject toJsonObject() const;
    // Overwrites the ten wire fields. A missing key or a value of the wrong JSON type gives an
    // empty text or 0, as does a number that is not a 32-bit integer; chargeStatus keeps the
    // low 8 bits of its number.
    void fromJsonObject(const QJsonObject& object);

    // A greeting is a few hundred bytes of JSON; one announced longer than this ends the
    // connection before any of it is read.
    static constexpr int maxGreetingBytes = 64 * 1024;
    // The greeting that opens a stream-protocol connection: the JSON form as indented text,
    // with the address under "devIP" as well.
    QByteArray toGreeting() const;
    // Reads a greeting; the address may also come as "devIP", as some peers write it.
    static Device fromGreeting(const QByteArray& json);

private:
    QString devName;
    QString devIp;
    QString devNetMask;
    QString devBrotIp;
    int devPort = 0;
    int devMode = 0;
    long long setTime = 0;
    QString uniqueUUid;
    long long traffic = 0;
    int dataVersion = 0;
    int batteryLevel = -1;
    signed char chargeStatus = -1;
};

Q_DECLARE_METATYPE(Device)
