// Names under the receive folder, the way the receivers create them. The oracle judges what the
// system was handed, not the text: every part is one plain name of bounded size, and the file
// that was made lies below the receive folder, by the path the system resolves for its
// descriptor; nothing appears outside the receive folder, not even through a link in it that
// points out.
#include "base/ReceiveFolder.h"
#include "fuzz/FuzzSupport.h"

#include <QString>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

using fuzz::check;
using fuzz::show;

namespace {

fuzz::Scratch* scratch = nullptr;
std::string inboxReal; // the receive folder as the system resolves it, with a "/" after

// The receive folder holds a file and a link to a folder beside it; that folder stays empty.
void furnish() {
    scratch->clear();
    namespace fs = std::filesystem;
    fs::create_directories(scratch->root() / "outer" / "elsewhere");
    fs::create_directory_symlink("../elsewhere", scratch->recv() / "link");
    fs::create_directory_symlink("/", scratch->recv() / "top");
    std::FILE* f = std::fopen((scratch->recv() / "file.txt").c_str(), "w");
    if (f)
        std::fclose(f);
}

// The text of a name as a peer may send it: UTF-8 (what the decoders of the wire give), or
// UTF-16 code units as they stand, lone surrogates and NULs included.
QString nameFrom(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return {};
    if (data[0] & 1)
        return QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    return QString(reinterpret_cast<const QChar*>(data + 1), qsizetype((size - 1) / 2));
}

void checkParts(const QString& name) {
    const auto parts = ReceiveFolder::parts(name);
    if (!parts)
        return;
    check(!parts->empty(), "a name of no parts: " + show(name));
    qsizetype total = 0;
    for (const ReceiveFolder::Part& p : *parts) {
        const QByteArray& n = p.native;
        check(!n.isEmpty() && n != "." && n != ".." && !n.contains('/') && !n.contains('\0') &&
                  n.size() <= ReceiveFolder::maxComponentBytes,
              "a part the system would read as another name: " + show(name));
        check(QString::fromUtf8(n) == p.text,
              "a part's bytes say another name than its text: " + show(p.text));
        total += n.size() + 1;
    }
    check(total - 1 <= ReceiveFolder::maxNameBytes, "a name past its bound: " + show(name));
}

std::string resolved(int fd) {
    char where[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), where, sizeof where - 1);
    check(n > 0, "a created file has no path the system can tell");
    return std::string(where, std::size_t(n));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start(argc, argv);
    scratch = new fuzz::Scratch; // lives until the process ends
    std::error_code e;
    inboxReal = std::filesystem::canonical(scratch->recv(), e).native() + "/";
    check(!e, "the receive folder has no real path");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString name = nameFrom(data, size);
    checkParts(name);
    furnish();
    const std::optional<ReceiveFolder::Dir> dir = ReceiveFolder::Dir::open(scratch->recvText());
    check(dir.has_value(), "the receive folder could not be opened");
    const bool makeFolders = size > 0 && (data[0] & 2);
    if (const auto file = dir->createFile(name, makeFolders)) {
        const std::string at = resolved(file->file.get());
        check(at.rfind(inboxReal, 0) == 0, "a file was made at " + at + " for " + show(name));
        check(file->isInPlace(), "a file just made is not in place: " + show(name));
    }
    if (size > 0 && (data[0] & 4)) {
        if (const auto folder = dir->createFolder(name)) {
            std::error_code e;
            const std::string at =
                std::filesystem::canonical(folder->path().toStdString(), e).native();
            check(!e && at.rfind(inboxReal, 0) == 0,
                  "a folder was made at " + at + " for " + show(name));
        }
    }
    const std::string elsewhere = (scratch->root() / "outer" / "elsewhere").native();
    for (const std::string& path : scratch->outside())
        check(path == elsewhere, "a name made " + path + ": " + show(name));
    return 0;
}
