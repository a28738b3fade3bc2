/*
 * Checks how a Device is written to JSON, read back and carried in a greeting. The JSON tests
 * start from a default record or from sampleDevice(), pass it through toJsonObject() and
 * fromJsonObject(), and compare by getters or by writing it out again. The set time and the
 * traffic stay local: JSON neither carries nor changes them, while a plain copy keeps them. The
 * last test sends names around the length limit through toGreeting() and fromGreeting().
 */
#include "device/Device.h"

#include <QJsonArray>
#include <QJsonValue>

#include <gtest/gtest.h>

#include <climits>

namespace {

const QStringList kJsonKeys = {"devName",      "devIp",       "devNetMask",  "devBrotIp",
                               "devPort",      "devMode",     "dataVersion", "uniqueUUid",
                               "batteryLevel", "chargeStatus"};

// The set time and the traffic need more than 32 bits, so a copy that narrowed them would no
// longer match. The charge status is 0 where a new record has -1, which tells a carried field from
// one left at its default.
Device sampleDevice() {
    Device d;
    d.setDevName("alice");
    d.setDevIp("192.168.1.20");
    d.setDevNetMask("255.255.255.0");
    d.setDevBrotIp("192.168.1.255");
    d.setDevPort(5856);
    d.setDevMode(2);
    d.setSetTime(1700000000123LL);
    d.setUniqueUUid("0123456789abcdef0123456789abcdef");
    d.setTraffic(5000000000LL);
    d.setDataVersion(4);
    d.setBatteryLevel(77);
    d.setChargeStatus(0);
    return d;
}

TEST(Device, DefaultRecordSerialisesWithUnknownBattery) {
    const QJsonObject json = Device().toJsonObject();
    QStringList keys = kJsonKeys;
    // QJsonObject::keys() returns sorted keys, so the expected list is sorted before the two are
    // compared.
    keys.sort();
    EXPECT_EQ(json.keys(), keys); // exactly the ten wire fields, no setTime or traffic
    EXPECT_EQ(json.value("batteryLevel"), QJsonValue(-1));
    EXPECT_EQ(json.value("chargeStatus"), QJsonValue(-1));
    EXPECT_EQ(json.value("devPort"), QJsonValue(0));
    EXPECT_EQ(json.value("devName"), QJsonValue(""));
}

TEST(Device, JsonCarriesEveryWireFieldAndRoundTrips) {
    const Device original = sampleDevice();
    const QJsonObject json = original.toJsonObject();
    EXPECT_EQ(json.value("devName"), QJsonValue("alice"));
    EXPECT_EQ(json.value("devIp"), QJsonValue("192.168.1.20"));
    EXPECT_EQ(json.value("devNetMask"), QJsonValue("255.255.255.0"));
    EXPECT_EQ(json.value("devBrotIp"), QJsonValue("192.168.1.255"));
    EXPECT_EQ(json.value("devPort"), QJsonValue(5856));
    EXPECT_EQ(json.value("devMode"), QJsonValue(2));
    EXPECT_EQ(json.value("dataVersion"), QJsonValue(4));
    EXPECT_EQ(json.value("uniqueUUid"), QJsonValue("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(json.value("batteryLevel"), QJsonValue(77));
    EXPECT_EQ(json.value("chargeStatus"), QJsonValue(0));

    Device restored;
    restored.fromJsonObject(json);
    EXPECT_EQ(restored.getDevName(), "alice");
    EXPECT_EQ(restored.getDevIp(), "192.168.1.20");
    EXPECT_EQ(restored.getDevNetMask(), "255.255.255.0");
    EXPECT_EQ(restored.getDevBrotIp(), "192.168.1.255");
    EXPECT_EQ(restored.getDevPort(), 5856);
    EXPECT_EQ(restored.getDevMode(), 2);
    EXPECT_EQ(restored.getDataVersion(), 4);
    EXPECT_EQ(restored.getUniqueUUid(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(restored.getBatteryLevel(), 77);
    EXPECT_EQ(restored.getChargeStatus(), 0);
    EXPECT_EQ(restored.getSetTime(), 0);
    EXPECT_EQ(restored.getTraffic(), 0);

    const Device copy = original; // copies carry the local fields too
    EXPECT_EQ(copy.getSetTime(), 1700000000123LL);
    EXPECT_EQ(copy.getTraffic(), 5000000000LL);
    EXPECT_EQ(copy.toJsonObject(), json);
}

TEST(Device, NegativeChargeStatusIsSignExtended) {
    Device d;
    // The status is held in one byte. Widened without its sign, -1 would come out as 255 and -128
    // as 128.
    d.setChargeStatus(-1);
    EXPECT_EQ(d.toJsonObject().value("chargeStatus"), QJsonValue(-1));
    d.setChargeStatus(-128);
    EXPECT_EQ(d.toJsonObject().value("chargeStatus"), QJsonValue(-128));
}

TEST(Device, FromJsonAppliesTypeRules) {
    // A number is taken only if it is whole and fits an int: 5856.5 and 2147483648 give 0, while
    // both int limits pass. The charge status passes the same test first and is then cut to its
    // low byte: 255 becomes -1 and 257 becomes 1, but 4294967295 fails the int test and gives 0,
    // not -1.
    const struct {
        const char* key;
        QJsonValue value;
        QJsonValue stored; // the field as toJsonObject() shows it afterwards
    } cases[] = {
        {"devPort", QJsonValue("5856"), QJsonValue(0)},
        {"devPort", QJsonValue(5856.5), QJsonValue(0)},
        {"devPort", QJsonValue(2147483648.0), QJsonValue(0)},
        {"devPort", QJsonValue(-2147483649.0), QJsonValue(0)},
        {"devPort", QJsonValue(-2147483648.0), QJsonValue(INT_MIN)},
        {"devPort", QJsonValue(2147483647.0), QJsonValue(INT_MAX)},
        {"devPort", QJsonValue(true), QJsonValue(0)},
        {"devMode", QJsonValue(QJsonValue::Null), QJsonValue(0)},
        {"devMode", QJsonValue(-1), QJsonValue(-1)},
        {"dataVersion", QJsonValue(QJsonArray{4}), QJsonValue(0)},
        {"batteryLevel", QJsonValue("50"), QJsonValue(0)},
        {"chargeStatus", QJsonValue(255), QJsonValue(-1)},
        {"chargeStatus", QJsonValue(257), QJsonValue(1)},
        {"chargeStatus", QJsonValue(-1), QJsonValue(-1)},
        {"chargeStatus", QJsonValue(1.5), QJsonValue(0)},
        {"chargeStatus", QJsonValue(4294967295.0), QJsonValue(0)},
        {"devName", QJsonValue(5), QJsonValue("")},
        {"uniqueUUid", QJsonValue(QJsonObject{}), QJsonValue("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("%1 = %2")
                         .arg(c.key, QJsonValue(c.value).toVariant().toString())
                         .toStdString());
        QJsonObject json = sampleDevice().toJsonObject();
        json.insert(c.key, c.value);
        // The battery level of a new Device is -1, so the 0 expected for "50" means the bad value
        // replaced it and was not just skipped.
        Device d;
        d.fromJsonObject(json);
        EXPECT_EQ(d.toJsonObject().value(c.key), c.stored);
    }
}

TEST(Device, FromJsonResetsMissingKeys) {
    // Starting from a filled record shows that reading overwrites: an absent key clears its field
    // and does not leave the earlier value there.
    Device d = sampleDevice();
    d.fromJsonObject(QJsonObject{});
    const QJsonObject cleared{{"devName", ""},    {"devIp", ""},      {"devNetMask", ""},
                              {"devBrotIp", ""},  {"devPort", 0},     {"devMode", 0},
                              {"dataVersion", 0}, {"uniqueUUid", ""}, {"batteryLevel", 0},
                              {"chargeStatus", 0}};
    EXPECT_EQ(d.toJsonObject(), cleared);       // absent numbers are 0, not the "unknown" -1
    EXPECT_EQ(d.getSetTime(), 1700000000123LL); // local fields are not wire fields
    EXPECT_EQ(d.getTraffic(), 5000000000LL);
}

// A stream peer's greeting names it as its datagrams do: at most maxNameLength characters, cut
// between characters.
TEST(Device, GreetingNamesKeepTheirBound) {
    const QString emoji = QStringLiteral("\U0001F600"); // two UTF-16 units
    // The limit is 64 UTF-16 units. After 63 letters the emoji takes units 64 and 65; cutting at
    // 64 would leave half a pair, so the whole character goes and 63 units remain. After 62
    // letters it ends exactly at 64 and stays, and only "ff" is lost.
    struct Case {
        const char* what;
        QString sent, read;
    } cases[] = {
        {"a name at the bound", QString(64, 'a'), QString(64, 'a')},
        {"one past the bound", QString(65, 'b'), QString(64, 'b')},
        {"far past the bound", QString(5000, 'c'), QString(64, 'c')},
        {"a pair across the bound", QString(63, 'd') + emoji, QString(63, 'd')},
        {"a pair before the bound", QString(62, 'e') + emoji + "ff", QString(62, 'e') + emoji},
    };
    for (const Case& c : cases) {
        Device sent = sampleDevice();
        sent.setDevName(c.sent);
        const Device read = Device::fromGreeting(sent.toGreeting());
        EXPECT_EQ(read.getDevName(), c.read) << c.what;
        EXPECT_EQ(read.getDevIp(), sent.getDevIp()) << c.what;
    }
}

} // namespace
