#pragma once

#include "transfer/WindowProgressCallback.h"

// The receiving side's cards: each entry is shown as arriving from the peer.
class FileProgressCallback : public WindowProgressCallback {
public:
    FileProgressCallback() : WindowProgressCallback(true) {}
};
