#pragma once

#include "base/IOInter.h"

#include <algorithm>
#include <memory>

// Stands in front of a real sink and lets the first `budget` bytes written through to it, then
// fails every write with -1, the way a disk that fills up midway does: the write that reaches
// the budget is cut short at it. Everything else goes to the real sink unchanged.
class FailingSink : public IOInter {
public:
    FailingSink(std::unique_ptr<IOInter> sink, long long budget)
        : inner(std::move(sink)), remaining(budget) {}

    long long setSeek(long long pos) override { return inner->setSeek(pos); }
    long long getSeek() override { return inner->getSeek(); }
    int read(void* buffer, int len) override { return inner->read(buffer, len); }
    int write(const char* data, int len) override {
        if (remaining <= 0)
            return -1;
        const int put = inner->write(data, int(std::min<long long>(len, remaining)));
        if (put > 0)
            remaining -= put;
        return put;
    }
    long long getFileSize() override { return inner->getFileSize(); }
    void close() override { inner->close(); }

private:
    std::unique_ptr<IOInter> inner;
    long long remaining;
};
