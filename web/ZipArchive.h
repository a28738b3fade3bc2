#pragma once

#include <cstddef>
#include <memory>

// The thin archive layer the web service writes ZIP files through: deflate at the given
// level, UTF-8 entry names with "/" separators, ZIP64 where sizes need it.
struct zip_t;

// A new archive at `path` (mode 'w', readable by the owner only); null when it cannot be
// created, and also when something of that name exists already or the folder's last step is a
// link: an archive never overwrites nor writes through one.
zip_t* zip_open(const char* path, int level, char mode);
// 0 on success, negative on failure (also on a null archive). One entry is open at a time:
// opening another before closing the first fails.
int zip_entry_open(zip_t* zip, const char* entryName);
int zip_entry_write(zip_t* zip, const void* buf, std::size_t bufSize);
int zip_entry_close(zip_t* zip);
// Closes an entry still open, writes the central directory and frees the archive; nothing
// on a null one.
void zip_close(zip_t* zip);

struct ZipCloser {
    void operator()(zip_t* zip) const { zip_close(zip); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;
