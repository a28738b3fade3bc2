#pragma once

#include "transfer/WindowProgressCallback.h"

// The sending side's cards: each entry is shown as leaving this computer.
class FileSendProgressCallback : public WindowProgressCallback {
public:
    FileSendProgressCallback() : WindowProgressCallback(false) {}
};
