#pragma once

#include "support/Loopback.h"

#include <QByteArray>

#include <functional>
#include <string>
#include <vector>

class TCPClient;

// A peer that plays a script byte by byte, so that the code under test meets a conversation
// written from the protocol rather than from our own other half, hostile ones included.
namespace script {

// One step: bytes the peer writes, or bytes it expects (compared where `care` holds 1), or
// the end of the stream.
struct Step {
    enum Kind { Put, TryPut, Want, Eof } kind;
    QByteArray bytes;
    QByteArray care;
};
Step put(const QByteArray& bytes);
// Bytes the peer writes if the other side still takes them: a send refused because it has
// hung up (as it should after a fault earlier in the bytes) is no failure.
Step tryPut(const QByteArray& bytes);
Step want(const QByteArray& bytes);
Step eof();

// Plays the steps on `c`; an empty text when every expectation held, else what went wrong at
// which step.
std::string play(TCPClient& c, const std::vector<Step>& steps);

// Runs `here` with a fresh loopback connection while a peer on another thread plays `steps` on
// its far end and then hangs up. `here` works on the near end and may take it over. Returns
// what the peer found wrong, or an empty text.
std::string againstScript(const std::vector<Step>& steps,
                          const std::function<void(Loopback&)>& here);

} // namespace script
