#pragma once

// Constants of the first-generation record protocol. They are wire values shared with other
// copies of the program and with phone peers, so none of them may ever change.

// Every record starts with command, count and length, four bytes each.
inline constexpr int RECORD_HEADER_SIZE = 12;

// Record command codes (the command field of the header).
inline constexpr int CMD_SCAN = 1001;        // UDP probe, answered with CMD_ONLINE
inline constexpr int CMD_ONLINE = 1002;      // UDP, start-up announcement and probe reply
inline constexpr int CMD_OFFLINE = 1003;     // UDP, shut-down notice
inline constexpr int CMD_TEXT = 1004;        // UDP chat text (encrypted)
inline constexpr int CMD_COPY_TEXT = 1005;   // as CMD_TEXT, and put on the receiver's clipboard
inline constexpr int CMD_MUTE = 1006;        // UDP, only received
inline constexpr int CMD_UNMUTE = 1007;      // UDP, only received
inline constexpr int CMD_FILE_OFFER = 1101;  // TCP legacy file offer; count = number of files
inline constexpr int CMD_FILE_ACCEPT = 1102; // TCP reply to CMD_FILE_OFFER
inline constexpr int CMD_FILE_REFUSE = 1103; // TCP reply to CMD_FILE_OFFER
inline constexpr int CMD_LONG_TEXT = 1105;   // TCP chat text too long for one datagram
inline constexpr int CMD_MEDIA_QUERY = 1106; // TCP, media ids; the reply uses the same code
inline constexpr int CMD_OPEN_FILES = 2000;  // local socket, paths handed to the running copy

// Byte commands of the legacy chunk records: only byte 0 of the command field is meaningful.
inline constexpr int CHUNK_DATA = 1;     // a block of file bytes follows
inline constexpr int CHUNK_END_OK = 2;   // end of one file, every byte sent
inline constexpr int CHUNK_END_FAIL = 3; // end of one file, transfer incomplete

// The receiver's one-byte answers in the legacy chunk exchange, sent bare, outside any record.
inline constexpr int ACK_CONTINUE = 5; // after a data chunk: send the next one
inline constexpr int ACK_CANCEL = 6;   // after a data chunk: this file was cancelled here
inline constexpr int FILE_DONE = 2;    // after the last chunk sequence of one offered entry

// The byte that UDP records are XOR-ed with (after subtracting one from every byte). It is
// obfuscation, not secrecy: the value is part of the datagram format, so it is compiled in
// rather than configurable and must be identical in every peer. A copy built with another
// value would neither see nor be seen by the rest of the network.
inline constexpr int RECORD_SCRAMBLE_KEY = 0x5A;
static_assert(RECORD_SCRAMBLE_KEY >= 0 && RECORD_SCRAMBLE_KEY <= 0xFF, "the key is one byte");
