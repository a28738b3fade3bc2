#include "web/ZipArchive.h"

#include <minizip/zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

struct zip_t {
    zipFile file = nullptr;
    int level = Z_DEFAULT_COMPRESSION;
    bool entryOpen = false;
};

namespace {

// Unix, ZIP 4.5 (the first version with ZIP64): extractors then read the mode bits below.
constexpr uLong kMadeBy = (3u << 8) | 45u;
constexpr uLong kUtf8Names = 1u << 11;
constexpr uLong kRegularFileMode = 0100644u;
// zipWriteInFileInZip counts in unsigned int.
constexpr std::size_t kMostPerWrite = 1u << 30;

// The archive file is made new, never opened through a link: neither its own name nor its
// folder's last step may be one, so nothing planted in the folder can redirect the write.
int createExclusively(const char* path) {
    const std::string whole(path);
    const std::size_t slash = whole.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : whole.substr(0, slash ? slash : 1);
    const std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    if (name.empty())
        return -1;
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return -1;
    // Owner only: the archive holds copies of files that may be private.
    const int fd =
        ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dirFd);
    return fd;
}

voidpf ZCALLBACK openNew(voidpf, const void* filename, int mode) {
    if (!filename || !(mode & ZLIB_FILEFUNC_MODE_CREATE))
        return nullptr;
    const int fd = createExclusively(static_cast<const char*>(filename));
    if (fd < 0)
        return nullptr;
    FILE* stream = ::fdopen(fd, "wb");
    if (!stream)
        ::close(fd);
    return stream;
}

zip_fileinfo entryInfo() {
    zip_fileinfo info{};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    info.tmz_date.tm_sec = uInt(local.tm_sec);
    info.tmz_date.tm_min = uInt(local.tm_min);
    info.tmz_date.tm_hour = uInt(local.tm_hour);
    info.tmz_date.tm_mday = uInt(local.tm_mday);
    info.tmz_date.tm_mon = uInt(local.tm_mon);
    info.tmz_date.tm_year = uInt(local.tm_year + 1900);
    info.external_fa = kRegularFileMode << 16;
    return info;
}

} // namespace

zip_t* zip_open(const char* path, int level, char mode) {
    if (!path || mode != 'w')
        return nullptr;
    zlib_filefunc64_def io;
    fill_fopen64_filefunc(&io);
    io.zopen64_file = openNew;
    zipFile file = zipOpen2_64(path, APPEND_STATUS_CREATE, nullptr, &io);
    if (!file)
        return nullptr;
    auto zip = std::make_unique<zip_t>();
    zip->file = file;
    zip->level = level < 0 ? Z_DEFAULT_COMPRESSION : std::min(level, Z_BEST_COMPRESSION);
    return zip.release();
}

int zip_entry_open(zip_t* zip, const char* entryName) {
    if (!zip || zip->entryOpen || !entryName || !*entryName)
        return -1;
    const zip_fileinfo info = entryInfo();
    // ZIP64 on every entry: sizes are known only when the entry closes, and the local header
    // must have room for 64-bit ones by then.
    const int rc = zipOpenNewFileInZip4_64(
        zip->file, entryName, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, zip->level, 0,
        -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeBy, kUtf8Names, 1);
    if (rc != ZIP_OK)
        return -1;
    zip->entryOpen = true;
    return 0;
}

int zip_entry_write(zip_t* zip, const void* buf, std::size_t bufSize) {
    if (!zip || !zip->entryOpen || (!buf && bufSize > 0))
        return -1;
    const char* at = static_cast<const char*>(buf);
    for (std::size_t left = bufSize; left > 0;) {
        const std::size_t n = std::min(left, kMostPerWrite);
        if (zipWriteInFileInZip(zip->file, at, unsigned(n)) != ZIP_OK)
            return -1;
        at += n;
        left -= n;
    }
    return 0;
}

int zip_entry_close(zip_t* zip) {
    if (!zip || !zip->entryOpen)
        return -1;
    zip->entryOpen = false;
    return zipCloseFileInZip(zip->file) == ZIP_OK ? 0 : -1;
}

void zip_close(zip_t* zip) {
    const std::unique_ptr<zip_t> owned(zip);
    if (owned)
        zipClose(owned->file, nullptr); // closes an entry still open first
}
