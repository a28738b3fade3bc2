#pragma once

#include <memory>
#include <vector>

class LFile;

// Frees a transfer entry once the window has handled every event already raised about it.
// Events from one thread reach the window in order, so a deletion queued behind them runs
// only after the window has seen the entry's end and dropped its pointer.
void releaseEntryLater(LFile* entry);

// Entries go back to the window's thread to be freed, whatever way a transfer ends.
struct EntryReleaser {
    void operator()(LFile* entry) const { releaseEntryLater(entry); }
};
using HeldEntry = std::unique_ptr<LFile, EntryReleaser>;

// Takes over the entries of a transfer, in order; null pointers are left out.
std::vector<HeldEntry> holdEntries(const std::vector<LFile*>& files);
