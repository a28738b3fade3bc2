#pragma once

#include <memory>
#include <vector>

class LFile;
class WindowEvents;

// Frees a transfer entry once the window has handled every event already raised about it.
// Events from one thread reach the window in order, so a deletion queued behind them runs
// only after the window has seen the entry's end and dropped its pointer.
void releaseEntryLater(WindowEvents& events, LFile* entry);

// Entries go back to the window's thread to be freed, whatever way a transfer ends. Made only
// with the events they were shown on, so that no held entry is freed ahead of them.
class EntryReleaser {
public:
    explicit EntryReleaser(WindowEvents& events) : events(&events) {}
    void operator()(LFile* entry) const;

private:
    WindowEvents* events;
};
using HeldEntry = std::unique_ptr<LFile, EntryReleaser>;

// Takes over the entries of a transfer, in order; null pointers are left out.
std::vector<HeldEntry> holdEntries(WindowEvents& events, const std::vector<LFile*>& files);
// Takes over one entry.
HeldEntry holdEntry(WindowEvents& events, LFile* entry);
