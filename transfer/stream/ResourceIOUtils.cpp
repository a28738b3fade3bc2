/*
 * Serves reads from blobs in memory, found by name in one table that a mutex guards. The
 * constructor turns the name into an index once; read() passes that index and its own position to
 * readData() and advances by what was copied. An unknown name or close() leaves index at -1, after
 * which reads and getFileSize() return -1.
 */
#include "transfer/stream/ResourceIOUtils.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Registration and lookups may come from different threads; the table only grows, so an
// index stays valid once handed out.
struct BlobTable {
    std::mutex mutex;
    std::vector<ResourceIOUtils::Blob> blobs;
};

BlobTable& table() {
    static BlobTable instance;
    return instance;
}

} // namespace

ResourceIOUtils::ResourceIOUtils(const QString& name) : index(openData(name)) {}

int ResourceIOUtils::openData(const QString& name) {
    BlobTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (std::size_t i = 0; i < t.blobs.size(); ++i) {
        if (t.blobs[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

int ResourceIOUtils::readData(int index, void* buffer, long long position, int len) {
    BlobTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= t.blobs.size() || !buffer || len < 0)
        return -1;
    const Blob& blob = t.blobs[static_cast<std::size_t>(index)];
    if (position < 0 || position > blob.size)
        return -1;
    // Clipped to what is left: at position 8 of a 10-byte blob, len 5 copies 2; at position 10 it
    // gives 0, the end.
    const long long n = std::min<long long>(len, blob.size - position);
    if (n > 0)
        std::memcpy(buffer, blob.bytes + position, static_cast<std::size_t>(n));
    return static_cast<int>(n);
}

void ResourceIOUtils::registerBlob(const Blob& blob) {
    BlobTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Names are not checked for duplicates: openData() returns the first match, so a later blob of
    // the same name stays hidden.
    t.blobs.push_back(blob);
}

int ResourceIOUtils::read(void* buffer, int len) {
    const int got = readData(index, buffer, position, len);
    if (got > 0)
        position += got;
    return got;
}

long long ResourceIOUtils::getFileSize() {
    BlobTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= t.blobs.size())
        return -1;
    return t.blobs[static_cast<std::size_t>(index)].size;
}
