#pragma once

#include "base/IOInter.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

// An in-memory IOInter that works for the first `budget` bytes passed through it, reads and
// writes together, and then fails every call with -1, the way a disk or an upload that breaks
// midway would. A call that reaches the budget is cut short at it; the next one fails.
// getFileSize() reports the whole content, so a reader expects more than it will get.
class FailDevice : public IOInter {
public:
    FailDevice(QByteArray content, long long budget)
        : bytes(std::move(content)), remaining(budget) {}

    long long setSeek(long long pos) override {
        if (pos < 0 || pos > bytes.size())
            return -1;
        return position = pos;
    }
    long long getSeek() override { return position; }

    int read(void* buffer, int len) override {
        if (!buffer || len <= 0 || remaining <= 0)
            return -1;
        const long long n =
            std::min({static_cast<long long>(len), bytes.size() - position, remaining});
        if (n <= 0)
            return 0;
        std::memcpy(buffer, bytes.constData() + position, static_cast<size_t>(n));
        return pass(n);
    }

    int write(const char* data, int len) override {
        if (!data || len <= 0 || remaining <= 0)
            return -1;
        const long long n = std::min(static_cast<long long>(len), remaining);
        if (position + n > bytes.size())
            bytes.resize(position + n);
        std::memcpy(bytes.data() + position, data, static_cast<size_t>(n));
        return pass(n);
    }

    long long getFileSize() override { return bytes.size(); }
    void close() override {}

    const QByteArray& content() const { return bytes; }

private:
    int pass(long long n) {
        position += n;
        remaining -= n;
        return static_cast<int>(n);
    }

    QByteArray bytes;
    long long remaining;
    long long position = 0;
};
