/*
 * Queues an entry's deletion behind the window's pending events, and wraps the non-null entries of
 * a list in holders, keeping their order.
 */
#include "transfer/EntryRelease.h"

#include "transfer/LFile.h"
#include "transfer/WindowEvents.h"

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
