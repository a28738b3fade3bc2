/*
 * Reads from a byte array held in memory, with one position shared by seeking and reading. Seeking
 * to exactly the size is allowed, and the next read then returns 0 for the end, while bad
 * arguments give -1.
 */
#include "transfer/stream/ByteArrayIOUtils.h"

#include <algorithm>
#include <cstring>

ByteArrayIOUtils::ByteArrayIOUtils(QByteArray data) : bytes(std::move(data)) {}

long long ByteArrayIOUtils::setSeek(long long pos) {
    if (pos < 0 || pos > bytes.size())
        return -1;
    position = pos;
    return position;
}

int ByteArrayIOUtils::read(void* buffer, int len) {
    if (!buffer || len <= 0)
        return -1;
    const long long n = std::min<long long>(len, bytes.size() - position);
    if (n <= 0)
        return 0;
    std::memcpy(buffer, bytes.constData() + position, static_cast<std::size_t>(n));
    position += n;
    return static_cast<int>(n);
}
