#pragma once

#include "base/ReceiveFolder.h"
#include "net/Commands.h"
#include "transfer/stream/OfferBudget.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class Config;
class DataDec;
class DataEnc;
class Device;
class IOUtils;
class LFile;
class MTCPClient;
class PeerEvents;
class TCPClient;
class WindowEvents;

// The first-generation file transfer, spoken with peers whose dataVersion is 3 or less: an
// offer, one record per entry, the receiver's yes or no, then every file as chunk records of
// up to legacyMaxChunk bytes, each answered by one acknowledgement byte, and one FILE_DONE
// byte per entry.
//
// Both sides keep one buffer of legacyBufferSize bytes per transfer; the DataEnc and DataDec
// handed to baseSend and baseRecv must be attached to such a buffer.

inline constexpr int legacyBufferSize = 2 * 1024 * 1024;
inline constexpr int legacyMaxChunk = legacyBufferSize - RECORD_HEADER_SIZE;
// The most entries one offer may announce (a folder is one entry; its files come later, one at
// a time). Each is held until the user answers, so the count is bounded before it is read.
inline constexpr int legacyMaxOfferEntries = 65536;

// Results of baseSend and baseRecv other than a byte count.
inline constexpr long long LEGACY_UNSUPPORTED = -1; // unknown source kind; ended as failed
inline constexpr long long LEGACY_ENDED_FAIL = -3;  // the file ended with CHUNK_END_FAIL
inline constexpr long long LEGACY_BROKEN = -4;      // connection lost or out of step: stop

// What a transfer works with: the events its cards and notices go to, and the settings it reads
// as it goes (scrambling, this computer's name, the receive folder). Both outlive it.
struct LegacyParts {
    PeerEvents& events;
    const Config& settings;
};

// Sender, after makeSocket: offer, wait for the answer, stream every entry, close the
// connection. Takes the entries (only the first `count` are offered) and frees every one
// through releaseEntryLater once it is done, also on refusal or a broken connection. Every
// entry that got a card (fileCard on the events) also gets exactly one fileEnded, so
// the window never keeps a pointer to a freed entry.
void legacySend(const LegacyParts& parts, const Device& target, const Device& adapter,
                TCPClient& connection, std::vector<LFile*> files, int count);

// Receiver: after the offer record (device block already read from `offer`), reads the bool
// enc from `offer` and the `count` entry records from the connection. The cards
// (sigFileCard) are shown only once the whole offer is read. nullopt when the connection
// breaks or a record is malformed or too long for a name the system takes; the entries read so
// far are then freed. An offer that announces too many entries, comes from an address with as
// many offers being read as it may, or would hold more than the offer budget has left is
// refused: nullopt, after a 1103 reply.
struct LegacyOffer {
    bool enc = false;
    std::vector<LFile*> files;
    // What the entries hold, counted in the offer budget for as long as the offer is kept.
    OfferBudget::Claim claim;
};
std::optional<LegacyOffer> readLegacyOffer(WindowEvents& events, TCPClient& connection,
                                           DataDec& offer, int count, const Device& sender);

// Receiver: answers 1102 or 1103, then receives every entry (or reports every one as failed),
// frees the entries and closes the connection. Names that would leave the receive folder are
// received and dropped and their entries fail.
void legacyReceive(const LegacyParts& parts, bool accept, const Device& sender, bool enc,
                   const std::vector<LFile*>& files, TCPClient& connection);

// One file's chunk sequence from `source`, on behalf of `entry` (the same entry, or the folder
// that holds `source`); `start` and `total` place it in the entry's progress. Returns the
// payload bytes sent when the file ended with CHUNK_END_OK; LEGACY_ENDED_FAIL when it ended
// with CHUNK_END_FAIL (cancelled on either side, source missing, short or too long);
// LEGACY_UNSUPPORTED for an unknown source kind (also ended with CHUNK_END_FAIL);
// LEGACY_BROKEN when the connection failed. The Enc form scrambles each chunk. Progress goes
// to `events`.
long long baseSend(WindowEvents& events, LFile* entry, LFile* source, long long start,
                   long long total, DataEnc& enc, MTCPClient& view);
long long baseSendEnc(WindowEvents& events, LFile* entry, LFile* source, long long start,
                      long long total, DataEnc& enc, MTCPClient& view);
// One file's chunk sequence into `out`, which it closes. Returns the payload bytes written when
// the sender ended with CHUNK_END_OK; LEGACY_ENDED_FAIL when it ended with CHUNK_END_FAIL;
// LEGACY_BROKEN when the connection failed or the records made no sense. The Dec form
// unscrambles each chunk.
long long baseRecv(WindowEvents& events, const LFile* entry, IOUtils& out, DataDec& dec,
                   long long start, MTCPClient& view);
long long baseRecvDec(WindowEvents& events, const LFile* entry, IOUtils& out, DataDec& dec,
                      long long start, MTCPClient& view);

// The record layouts and path rules, apart from any socket.
namespace LegacyWire {

// Entry record: long size, string name, int file type, string (empty), and for a folder the
// int number of its files. Only the data and the length are written: the header's command and
// count keep what the buffer held, as peers expect.
void writeEntryRecord(DataEnc& enc, const LFile& entry);
// File record inside a folder: long size, string relative path.
void writeFolderFileRecord(DataEnc& enc, long long size, const QString& relativePath);
// An entry from an entry record whose data are `length` bytes; null when fields are missing,
// a size or count is negative, or the name is longer than ReceiveFolder::maxNameBytes. Media
// kinds may carry a trailing media id (else -1).
std::unique_ptr<LFile> parseEntryRecord(DataDec& record, int length);
// The longest entry record with a name and an ignored string of ReceiveFolder::maxNameBytes
// each: the data of a longer one are not read.
inline constexpr int maxEntryRecordLength =
    8 + 4 + ReceiveFolder::maxNameBytes + 4 + 4 + ReceiveFolder::maxNameBytes + 8;

// "/" + folder name + the path below it, e.g. D:/work/photos and D:/work/photos/2024/a.jpg give
// /photos/2024/a.jpg.
QString relativePathInFolder(const QString& folder, const QString& file);

} // namespace LegacyWire
