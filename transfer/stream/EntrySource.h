#pragma once

#include "base/IOInter.h"

#include <memory>

class LFile;

// The bytes behind an entry that is being sent, through the reader its kind names.
struct EntrySource {
    std::unique_ptr<IOInter> owned; // a file or bytes opened here
    IOInter* in = nullptr;          // what to read from; null when it cannot be opened
    bool supported = true;          // false for a kind no reader exists for
};

EntrySource openSource(const LFile& entry);
