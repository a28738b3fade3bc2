#pragma once

class LFile;

// Frees a transfer entry once the window has handled every signal already emitted about it.
// Signals from one thread reach the window in order, so a deletion queued behind them runs
// only after the window has seen the entry's end and dropped its pointer.
void releaseEntryLater(LFile* entry);
