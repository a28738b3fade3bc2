#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What every fuzz target shares: the Qt application object, the way an oracle reports a fault
// (libFuzzer keeps the input of any abort), and scratch folders for the targets that write.
namespace fuzz {

// Once, from LLVMFuzzerInitialize: an application object (settings, paths and codecs need
// one) and messages from the code under test kept off the terminal unless asked for
// (CORVANE_FUZZ_LOG is read by the fuzz programs alone, never by the shipped one).
void start(int* argc, char*** argv);

// An oracle saw a fault: says which and aborts, so that libFuzzer stores the input.
[[noreturn]] void fail(const std::string& what);
inline void check(bool ok, const std::string& what) {
    if (!ok)
        fail(what);
}

// The input as bytes of a Qt text, for printing a failed case.
std::string show(const QString& text);

// A folder of its own below TMPDIR for the target's lifetime, with the receive folder two
// levels down (root/outer/recv), so that anything a receive makes beside it shows.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& root() const { return top; }
    const std::filesystem::path& recv() const { return inbox; }
    QString recvText() const { return QString::fromStdString(inbox.native()); }
    // Every entry below the root that is not the receive folder or below it, and every entry
    // beside the root that was not there when it was made, by the names the system has (no
    // link followed).
    std::vector<std::string> outside() const;
    // Empties the receive folder and removes whatever landed beside it, for the next input.
    void clear() const;

private:
    std::vector<std::string> besideRoot() const;

    std::filesystem::path top, inbox;
    std::vector<std::string> before; // beside the root, when it was made
};

} // namespace fuzz
