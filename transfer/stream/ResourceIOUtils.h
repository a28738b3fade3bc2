#pragma once

#include "base/IOInter.h"

#include <QString>

// Read-only view of a named blob registered in the process-wide table. The program registers
// none, so every name fails to open.
class ResourceIOUtils : public IOInter {
public:
    struct Blob {
        QString name;
        const unsigned char* bytes;
        long long size;
    };
    explicit ResourceIOUtils(const QString& name);

    // Index of the blob called `name`, or -1.
    static int openData(const QString& name);
    // Copies from blob `index` at `position`; -1 for a bad index or a position past the end.
    static int readData(int index, void* buffer, long long position, int len);
    // Adds a blob to the table (tests only; the bytes must outlive the table).
    static void registerBlob(const Blob& blob);

    long long setSeek(long long pos) override { return position = pos; }
    long long getSeek() override { return position; }
    int read(void* buffer, int len) override;
    int write(const char*, int) override { return 0; }
    long long getFileSize() override;
    void close() override { index = -1; }

private:
    int index;
    long long position = 0;
};
