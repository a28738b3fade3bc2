/*
 * Plays a list of steps on the far end of a loopback connection from a second thread, while the
 * caller's code works the near end on its own thread. The first step that fails ends the script,
 * and its text is the result.
 */
#include "support/ScriptedPeer.h"

#include "net/TCPClient.h"

#include <thread>

namespace script {

Step put(const QByteArray& bytes) {
    return {Step::Put, bytes, {}};
}
Step tryPut(const QByteArray& bytes) {
    return {Step::TryPut, bytes, {}};
}
Step want(const QByteArray& bytes) {
    // Marks every byte for comparison; a 0 put into this mask lets that byte hold anything.
    return {Step::Want, bytes, QByteArray(bytes.size(), 1)};
}
Step eof() {
    return {Step::Eof, {}, {}};
}

namespace {
bool sendAll(TCPClient& c, const QByteArray& bytes) {
    return c.send(bytes.constData(), int(bytes.size()), 0) == bytes.size();
}

// What went wrong with one step, or an empty text.
std::string playStep(TCPClient& c, const Step& s) {
    switch (s.kind) {
    case Step::Put:
        return sendAll(c, s.bytes) ? "" : "send failed";
    case Step::TryPut:
        sendAll(c, s.bytes);
        return {};
    case Step::Eof: {
        char extra = 0;
        return c.recv(&extra, 1, 0) > 0 ? "more bytes where the stream should end" : "";
    }
    case Step::Want:
        break;
    }
    QByteArray got(s.bytes.size(), 0);
    if (c.recvo(got.data(), int(got.size()), 0) != got.size())
        return "stream ended early";
    for (qsizetype k = 0; k < got.size(); ++k)
        if (s.care[k] && got[k] != s.bytes[k])
            return "byte " + std::to_string(k) + " differs";
    return {};
}
} // namespace

std::string play(TCPClient& c, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::string failure = playStep(c, steps[i]);
        // Steps count from 0, so a failed send in the second gives "step 1: send failed".
        if (!failure.empty())
            return "step " + std::to_string(i) + ": " + failure;
    }
    return {};
}

std::string againstScript(const std::vector<Step>& steps,
                          const std::function<void(Loopback&)>& here) {
    Loopback link;
    if (!link.open())
        return "no loopback connection";
    // Declared after the link, so it is destroyed before the end it refers to.
    Watchdog dog(*link.far);
    std::string failure;
    std::thread other([&] {
        failure = play(*link.far, steps);
        // Also reached after a failed step, so a near end still reading sees the stream end.
        link.far->close();
    });
    here(link);
    // `failure` is written by the other thread and may be read only after this join.
    other.join();
    return failure;
}

} // namespace script
