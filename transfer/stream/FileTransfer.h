#pragma once

#include "device/Device.h"

#include <vector>

class LFile;

// One stream-protocol transfer: who sends, who receives, the top-level entries.
struct FileTransfer {
    Device fromDevice;
    Device toDevice;
    std::vector<LFile*> files;
};
