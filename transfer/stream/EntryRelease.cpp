/*
 * Deletes entries through a callback queued on the window's events, never directly. The deleter of
 * a held entry uses the same queue, so the events object must outlive every HeldEntry made with
 * it.
 */
#include "transfer/stream/EntryRelease.h"

#include "transfer/stream/LFile.h"
#include "transfer/stream/WindowEvents.h"

void releaseEntryLater(WindowEvents& events, LFile* entry) {
    if (!entry)
        return;
    events.afterPendingEvents([entry] { delete entry; });
}

void EntryReleaser::operator()(LFile* entry) const {
    releaseEntryLater(*events, entry);
}

HeldEntry holdEntry(WindowEvents& events, LFile* entry) {
    return HeldEntry(entry, EntryReleaser(events));
}

std::vector<HeldEntry> holdEntries(WindowEvents& events, const std::vector<LFile*>& files) {
    std::vector<HeldEntry> held;
    held.reserve(files.size());
    for (LFile* e : files)
        if (e)
            held.push_back(holdEntry(events, e));
    return held;
}
