/*
 * Reads an HTTP connection through one buffer whose unread part begins at `start`. readLine()
 * takes lines from it and calls fill() for more, while read() and readExactly() first drain what
 * the lines left over, so body bytes received along with the header are not lost. The deadline
 * bounds only the receives made by fill(); read() goes to the socket without it.
 */
#include "http/HttpReader.h"

#include "http/HttpParse.h"
#include "net/TCPClient.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
constexpr int kFillSize = 16 * 1024;
}

HttpReader::HttpReader(TCPClient* client, QByteArray prefix)
    : socket(client), buffer(std::move(prefix)) {}

void HttpReader::compact() {
    if (start == 0)
        return;
    buffer.remove(0, start);
    start = 0;
}

bool HttpReader::fill() {
    compact();
    const qsizetype had = buffer.size();
    buffer.resize(had + kFillSize);
    int got = -1;
    if (!deadline) {
        got = socket->recv(buffer.data() + had, kFillSize, 0);
    } else {
        // Bytes already waiting cost one receive; only a slow client meets the poll. errno is
        // cleared first because a connection closed from another thread fails without a call.
        errno = 0;
        got = socket->recv(buffer.data() + had, kFillSize, MSG_DONTWAIT);
        while (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The time left is worked out anew on each round, so repeated wake-ups without data
            // cannot stretch the wait past the deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !socket->waitReadable(int(left.count()))) {
                error = LineError::TimedOut;
                buffer.resize(had);
                return false;
            }
            errno = 0;
            got = socket->recv(buffer.data() + had, kFillSize, MSG_DONTWAIT);
        }
    }
    // The buffer grew before the receive; this cuts it back to what arrived, or to its old size
    // when got is -1.
    buffer.resize(had + std::max(got, 0));
    if (got <= 0) {
        error = LineError::Ended;
        return false;
    }
    return true;
}

std::optional<QByteArray> HttpReader::readLine(int maxLength, bool keepEnd) {
    error = LineError::None;
    std::size_t resume = 0;
    for (;;) {
        const char* data = buffer.constData() + start;
        const std::size_t available = std::size_t(buffer.size() - start);
        if (const auto end = HttpParse::findLineEnd(data, available, resume)) {
            if (*end - 2 > std::size_t(maxLength)) {
                error = LineError::TooLong;
                return std::nullopt;
            }
            QByteArray line(data, qsizetype(keepEnd ? *end : *end - 2));
            start += qsizetype(*end);
            return line;
        }
        // With maxLength 10, 11 bytes may still be a full line and its CR, but 12 without an end
        // already mean a line too long.
        if (available > std::size_t(maxLength) + 1) {
            error = LineError::TooLong;
            return std::nullopt;
        }
        // fill() moves the unread bytes to the front; `resume` counts from there.
        if (!fill())
            return std::nullopt;
    }
}

int HttpReader::read(void* buf, int len) {
    if (len <= 0)
        return 0;
    const qsizetype buffered = buffer.size() - start;
    if (buffered > 0) {
        const int n = int(std::min<qsizetype>(buffered, len));
        std::memcpy(buf, buffer.constData() + start, std::size_t(n));
        start += n;
        if (start == buffer.size()) {
            buffer.clear();
            start = 0;
        }
        return n;
    }
    return socket->recv(buf, len, 0);
}

// A false return may leave part of `buf` filled and those bytes consumed, so the same read cannot
// be started over.
bool HttpReader::readExactly(void* buf, int len) {
    char* at = static_cast<char*>(buf);
    while (len > 0) {
        const int got = read(at, len);
        if (got <= 0)
            return false;
        at += got;
        len -= got;
    }
    return true;
}
