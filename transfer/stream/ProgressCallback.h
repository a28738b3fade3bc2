#pragma once

struct FileTransfer;
class LFile;

// Start, progress and end of the entries of one transfer.
class ProgressCallback {
public:
    virtual ~ProgressCallback() = default;
    virtual void onStart(FileTransfer* transfer) = 0;
    virtual void onProgress(FileTransfer* transfer, LFile* entry) = 0;
    virtual void onFinish(FileTransfer* transfer, LFile* entry, bool success) = 0;
};
