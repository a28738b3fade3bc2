#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <utility>
#include <vector>

// A private HOME, TMPDIR and runtime folder for one test, both for copies of the program that
// the test starts and, through use(), for code running inside the test process.
class Sandbox {
public:
    Sandbox() {
        QDir root(dir.path());
        root.mkpath("home");
        root.mkpath("tmp");
        root.mkpath("run");
    }
    QString home() const { return dir.path() + "/home"; }
    QString tmp() const { return dir.path() + "/tmp"; }
    QString run() const { return dir.path() + "/run"; }
    QString path(const QString& rel) const { return dir.path() + "/" + rel; }

    QProcessEnvironment env() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("HOME", home());
        e.insert("TMPDIR", tmp());
        e.insert("XDG_RUNTIME_DIR", run());
        e.insert("QT_QPA_PLATFORM", "offscreen");
        return e;
    }
    // Points this process at the sandbox as well, until the sandbox goes: the folders it names
    // are gone then, and a later sandbox made under a TMPDIR that no longer exists would land
    // somewhere else entirely.
    void use() const {
        if (saved.empty())
            for (const char* name : {"HOME", "TMPDIR", "XDG_RUNTIME_DIR"})
                saved.emplace_back(name, qgetenv(name));
        qputenv("HOME", home().toUtf8());
        qputenv("TMPDIR", tmp().toUtf8());
        qputenv("XDG_RUNTIME_DIR", run().toUtf8());
    }
    ~Sandbox() {
        for (const auto& [name, value] : saved)
            qputenv(name, value);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

private:
    QTemporaryDir dir;
    mutable std::vector<std::pair<const char*, QByteArray>> saved;
};

// The one home of a test program whose code keeps state in the first home it sees (the history
// store the window opens stays on it): every file of the program that needs it shares this one,
// whichever of them runs first.
inline const Sandbox& programHome() {
    static Sandbox box;
    static const bool used = (box.use(), true);
    (void)used;
    return box;
}

// Runs the event loop until `done` holds or `ms` pass; returns whether it held.
inline bool waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
