#pragma once

// A random-access byte source or sink behind a transfer entry: a disk file, bytes in memory or
// a browser upload.
class IOInter {
public:
    virtual ~IOInter() = default;
    // The new position, or -1.
    virtual long long setSeek(long long pos) = 0;
    virtual long long getSeek() = 0;
    // Bytes read, 0 at the end, negative on error.
    virtual int read(void* buffer, int len) = 0;
    // Bytes written, or negative on error.
    virtual int write(const char* data, int len) = 0;
    virtual long long getFileSize() = 0;
    virtual void close() = 0;
};
