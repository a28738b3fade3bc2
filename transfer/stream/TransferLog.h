#pragma once

#include <QString>

#include <vector>

class LFile;

// The log lines of a transfer, the same in both protocols and both directions: its start with
// the peer, the protocol, the entries and their size, and the end of each entry with its
// outcome. Only names: never a file's bytes or a key.
namespace TransferLog {

enum class Side { Sending, Receiving };

// A name as the log shows it: in quotes, a control character (a NUL, a line break that would
// start a line of its own) as its code.
QString quoted(const QString& name);

// The transfer with `peer` (an address) begins moving bytes.
void started(Side side, const QString& peer, const char* protocol,
             const std::vector<LFile*>& entries);
// `entry` ended, well or with its outcome; a failure that carries none is told as such.
void ended(Side side, const QString& peer, const LFile& entry, bool ok);

} // namespace TransferLog
