/*
 * Reports a fault as a message on standard error followed by an abort, and keeps a scratch tree
 * whose surroundings are compared with a snapshot taken when it was made. A target calls start()
 * once, then clear() before an input and outside() after it. The constructor's snapshot is what
 * outside() later compares against, so it has to be complete and sorted before the first input
 * runs.
 */
#include "fuzz/FuzzSupport.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace fuzz {

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

void start(int* argc, char*** argv) {
    // Never destroyed: libFuzzer ends the process from its own exit paths, after which Qt's
    // statics are gone.
    static QCoreApplication* app = nullptr;
    if (app)
        return;
    // QCoreApplication keeps a reference to argc, so argc and argv must stay valid for as long as
    // the process runs.
    app = new QCoreApplication(*argc, *argv);
    // Every refused input logs why; millions of them would bury libFuzzer's own report.
    if (qEnvironmentVariableIsEmpty("CORVANE_FUZZ_LOG"))
        qInstallMessageHandler(quiet);
}

void fail(const std::string& what) {
    std::fprintf(stderr, "\n== oracle: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string show(const QString& text) {
    std::string out;
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u >= 0x20 && u < 0x7f) {
            out += char(u);
        } else {
            char hex[12];
            std::snprintf(hex, sizeof hex, "\\u%04x", u);
            out += hex;
        }
    }
    return out;
}

Scratch::Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place, so the pattern must be writable and holds the real path
    // afterwards.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        fail("no scratch folder could be made below TMPDIR");
    top = pattern;
    inbox = top / "outer" / "recv";
    std::filesystem::create_directories(inbox);
    // Needs top to be set already, since besideRoot() lists its parent and leaves top itself out.
    before = besideRoot();
}

std::vector<std::string> Scratch::besideRoot() const {
    std::vector<std::string> names;
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator(top.parent_path(), e))
        if (entry.path() != top)
            names.push_back(entry.path().native());
    if (e)
        fail("the folder of the scratch folder could not be read: " + e.message());
    // outside() looks names up with binary_search, which needs this order.
    std::sort(names.begin(), names.end());
    return names;
}

Scratch::~Scratch() {
    std::error_code ignored; // a scratch folder left behind is harmless, and this is the exit
    std::filesystem::remove_all(top, ignored);
}

std::vector<std::string> Scratch::outside() const {
    std::vector<std::string> found;
    const std::filesystem::path outer = top / "outer";
    std::error_code e;
    for (auto it = std::filesystem::recursive_directory_iterator(top, e);
         !e && it != std::filesystem::recursive_directory_iterator(); it.increment(e)) {
        const std::filesystem::path& p = it->path();
        if (p == outer)
            continue;
        // Whatever a receive stores in here is allowed, so the walk neither reports the folder nor
        // descends into it.
        if (p == inbox) {
            it.disable_recursion_pending();
            continue;
        }
        found.push_back(p.native());
    }
    if (e)
        fail("the scratch folder could not be walked: " + e.message());
    // Only new names count; one that vanished is no fault. A Scratch made earlier is in the
    // snapshot, while one made later in the same parent would be reported.
    for (const std::string& name : besideRoot())
        if (!std::binary_search(before.begin(), before.end(), name))
            found.push_back(name);
    return found;
}

void Scratch::clear() const {
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator(top, e))
        std::filesystem::remove_all(entry.path(), e);
    std::filesystem::create_directories(inbox, e);
    if (e)
        fail("the scratch folder could not be emptied: " + e.message());
}

} // namespace fuzz
