#pragma once

#include "base/IOInter.h"

#include <QByteArray>

// Read-only view of a private copy of some bytes.
class ByteArrayIOUtils : public IOInter {
public:
    explicit ByteArrayIOUtils(QByteArray data);

    long long setSeek(long long pos) override; // -1 outside 0..size
    long long getSeek() override { return position; }
    int read(void* buffer, int len) override;
    int write(const char*, int) override { return 0; }
    long long getFileSize() override { return bytes.size(); }
    void close() override {}

private:
    QByteArray bytes;
    long long position = 0;
};
