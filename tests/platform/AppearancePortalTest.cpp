/*
 * Tests how the dark or light preference is read from the desktop portal and followed while it
 * changes, against a fake portal on a private bus. The fixture starts the bus, then a thread, then
 * registers the portal object on that thread; the tests hand the bus address to the code under
 * test and change the scheme the portal holds. Teardown goes the other way: the object leaves the
 * bus on its own thread before that thread stops. Without a bus daemon the fixture's tests are
 * skipped, while the last test needs no bus.
 */
#include "platform/Appearance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace {

// A private bus, started for the test and stopped with it.
class PrivateBus {
public:
    // On any failure the address stays empty, which the fixture takes as the sign to skip. With
    // --nofork the daemon remains this process's direct child, so killing it in the destructor
    // ends the bus itself.
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty())
            return;
        process.start(daemon, {"--session", "--nofork", "--print-address"});
        if (!process.waitForStarted(5000) || !process.waitForReadyRead(5000))
            return;
        address = QString::fromUtf8(process.readLine()).trimmed();
    }
    ~PrivateBus() {
        process.kill();
        process.waitForFinished(5000);
    }
    QString address;

private:
    QProcess process;
};

// The desktop's settings service as far as the appearance goes: answers Read and ReadOne with
// the scheme it holds and announces changes. Lives on a thread of its own, since the caller
// blocks in its call.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::atomic<uint> scheme{0};
    bool readOneKnown = true;

public slots:
    // Qt fills in the trailing message parameter itself; callers on the bus pass only the two
    // strings.
    QDBusVariant ReadOne(const QString& ns, const QString& key, const QDBusMessage& call) {
        if (!readOneKnown) {
            // Marking the reply as delayed stops Qt from sending the returned value as well, so
            // the caller gets just the error. Connecting again under the name "portal" yields the
            // connection that is already open.
            call.setDelayedReply(true);
            QDBusConnection::connectToBus(address, "portal")
                .send(call.createErrorReply(QDBusError::UnknownMethod, "no ReadOne"));
            return {};
        }
        return QDBusVariant(valueFor(ns, key));
    }
    QDBusVariant Read(const QString& ns, const QString& key) {
        // Portals before ReadOne wrap the value once more.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(valueFor(ns, key))));
    }

signals:
    void SettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

public:
    QString address;
    // The new value is stored before the signal goes out, so a listener that reads back on the
    // signal finds it.
    void announce(uint value) {
        scheme = value;
        emit SettingChanged("org.freedesktop.appearance", "color-scheme",
                            QDBusVariant(QVariant::fromValue(value)));
    }

private:
    QVariant valueFor(const QString& ns, const QString& key) const {
        if (ns != "org.freedesktop.appearance" || key != "color-scheme")
            return QVariant::fromValue(uint(0));
        return QVariant::fromValue(scheme.load());
    }
};

class PortalFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus.address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon";
        thread.start();
        portal = std::make_unique<FakePortal>();
        portal->address = bus.address;
        portal->moveToThread(&thread);
        // The bus keeps helpers beside a registered object: register it on its own thread.
        bool registered = false;
        // Blocking until the lambda has run keeps its reference captures valid and sets the flag
        // before it is checked. The thread must already be running, or this would wait forever.
        QMetaObject::invokeMethod(
            portal.get(),
            [&] {
                QDBusConnection conn = QDBusConnection::connectToBus(bus.address, "portal");
                registered = conn.isConnected() &&
                             conn.registerObject("/org/freedesktop/portal/desktop", portal.get(),
                                                 QDBusConnection::ExportAllSlots |
                                                     QDBusConnection::ExportAllSignals) &&
                             conn.registerService("org.freedesktop.portal.Desktop");
            },
            Qt::BlockingQueuedConnection);
        ASSERT_TRUE(registered);
    }
    void TearDown() override {
        // Teardown also runs after a skipped setup, when no portal was made and the thread never
        // started.
        if (portal)
            QMetaObject::invokeMethod(
                portal.get(),
                [this] {
                    QDBusConnection conn = QDBusConnection::connectToBus(bus.address, "portal");
                    conn.unregisterObject("/org/freedesktop/portal/desktop");
                    conn.unregisterService("org.freedesktop.portal.Desktop");
                    // Deleted here, on the thread the object belongs to; releasing the pointer
                    // keeps the fixture from deleting it a second time.
                    delete portal.release();
                },
                Qt::BlockingQueuedConnection);
        // Connections are kept by name for the whole process. Dropping this one lets the next test
        // open "portal" on its new bus instead of getting the old connection back.
        QDBusConnection::disconnectFromBus("portal");
        thread.quit();
        thread.wait();
    }
    PrivateBus bus;
    QThread thread;
    std::unique_ptr<FakePortal> portal;
};

} // namespace

TEST_F(PortalFixture, ReadsTheColourScheme) {
    // Scheme 1 means dark and 2 light, while 0 and the unknown 7 give no answer. With readOne
    // false the first call is refused, so the same answer has to come through the doubly wrapped
    // Read.
    struct Case {
        uint scheme;
        bool readOne;
        std::optional<bool> dark;
    } cases[] = {{1, true, true},  {2, true, false},  {0, true, std::nullopt},
                 {1, false, true}, {2, false, false}, {7, true, std::nullopt}};
    for (const Case& c : cases) {
        portal->scheme = c.scheme;
        portal->readOneKnown = c.readOne;
        EXPECT_EQ(platform::desktopPrefersDark(bus.address), c.dark)
            << c.scheme << " readOne " << c.readOne;
    }
}

TEST_F(PortalFixture, FollowsChangesWhileRunning) {
    platform::AppearanceWatcher watcher(nullptr, bus.address);
    ASSERT_TRUE(watcher.isWatching());
    std::vector<bool> seen;
    QObject::connect(&watcher, &platform::AppearanceWatcher::preferenceChanged, &watcher,
                     [&](bool dark) { seen.push_back(dark); });
    // Each change comes in order; "no preference" falls back to the toolkit (light here).
    const std::vector<uint> changes = {1, 2, 1, 0};
    // The portal lives on another thread, so these calls are queued and run there in order. The
    // lambda copies the scheme because the loop has moved on by then.
    for (uint scheme : changes)
        QMetaObject::invokeMethod(portal.get(),
                                  [p = portal.get(), scheme] { p->announce(scheme); });
    QElapsedTimer timer;
    timer.start();
    // The watcher belongs to this thread, so its events arrive only while they are processed here.
    // The loop ends at the fourth change or after ten seconds.
    while (seen.size() < changes.size() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
}

TEST(AppearanceWithoutPortal, NoBusMeansNoAnswer) {
    EXPECT_EQ(platform::desktopPrefersDark("unix:path=/nonexistent/corvane-bus"), std::nullopt);
    platform::AppearanceWatcher watcher(nullptr, "unix:path=/nonexistent/corvane-bus");
    EXPECT_FALSE(watcher.isWatching());
}

#include "AppearancePortalTest.moc"
