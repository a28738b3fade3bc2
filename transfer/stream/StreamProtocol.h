#pragma once

#include "net/Commands.h"

// Wire values of the stream protocol. Its commands share their numbers with the
// first-generation records; like those they are shared with every peer and never change.
namespace StreamProtocol {

// Right after the preamble, in place of a record's command: the stream protocol follows.
inline constexpr int STREAM_MARKER = -2;
// A sending connection that makes no progress for this long fails its entries; the receiver's
// idle bound is the same.
inline constexpr int SEND_STALL_MS = 60000;
// In place of a chunk length: the sender stopped this part (cancelled, unreadable, short).
inline constexpr int STOP_MARKER = -2;

inline constexpr int STREAM_TRANSFER = CMD_FILE_OFFER;    // scrambling flag and transfer header
inline constexpr int STREAM_ACCEPTED = CMD_FILE_ACCEPT;   // the receiver takes the transfer
inline constexpr int STREAM_REFUSED = CMD_FILE_REFUSE;    // the receiver declines it
inline constexpr int STREAM_TEXT = CMD_LONG_TEXT;         // clipboard flag and encrypted text
inline constexpr int STREAM_MEDIA_SYNC = CMD_MEDIA_QUERY; // answered by closing, so far

// The largest chunk a sender may announce; chunks are read into a buffer of this size.
inline constexpr int CHUNK_SIZE = 1048576;

// The most entries and folder files one transfer header may announce. Each becomes an entry
// of about 220 bytes before anyone has agreed to the transfer, so this holds what one header
// can make the program keep to about 220 MB beside the header itself (at most 64 MiB); a
// folder of half a million files still goes in one transfer.
inline constexpr int MAX_ANNOUNCED_FILES = 1000000;

} // namespace StreamProtocol
