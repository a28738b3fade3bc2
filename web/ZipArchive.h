#pragma once

#include <cstddef>
#include <memory>

// The thin archive layer the web service writes ZIP files through: deflate at the given
// level, UTF-8 entry names with "/" separators, ZIP64 where sizes need it.
struct zip_t;

// A new archive at `path` (mode 'w'); null when it cannot be created.
zip_t* zip_open(const char* path, int level, char mode);
// 0 on success, negative on failure.
int zip_entry_open(zip_t* zip, const char* entryName);
int zip_entry_write(zip_t* zip, const void* buf, std::size_t bufSize);
int zip_entry_close(zip_t* zip);
// Writes the central directory and frees the archive.
void zip_close(zip_t* zip);

struct ZipCloser {
    void operator()(zip_t* zip) const { zip_close(zip); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;
