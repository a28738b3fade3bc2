#include "transfer/stream/EntryRelease.h"

#include "transfer/stream/LFile.h"
#include "transfer/stream/WindowEvents.h"

void releaseEntryLater(LFile* entry) {
    if (!entry)
        return;
    windowEvents().afterPendingEvents([entry] { delete entry; });
}

std::vector<HeldEntry> holdEntries(const std::vector<LFile*>& files) {
    std::vector<HeldEntry> held;
    held.reserve(files.size());
    for (LFile* e : files)
        if (e)
            held.emplace_back(e);
    return held;
}
