#include "transfer/EntryRelease.h"

#include "transfer/LFile.h"
#include "transfer/WindowEvents.h"

void releaseEntryLater(LFile* entry) {
    if (!entry)
        return;
    windowEvents().afterPendingEvents([entry] { delete entry; });
}
