#pragma once

#include "device/Device.h"
#include "transfer/stream/ProgressCallback.h"
#include "transfer/stream/StreamProtocol.h"

#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

class Config;
class CustomDataStream;
class LFile;
class PeerEvents;
class TCPClient;
struct FileTransfer;

// Sends files and folders to a stream peer over one connection: greeting, header,
// the peer's answer, then the entries chunk by chunk while a listener takes cancel requests.
class StreamSender {
public:
    static constexpr int chunkSize = StreamProtocol::CHUNK_SIZE;

    // The cards and notices of what it sends go to `events`; whether a transfer is scrambled is
    // read from `settings` as it starts.
    StreamSender(PeerEvents& events, const Config& settings);
    ~StreamSender();

    // The whole conversation on the caller's thread; failures end it quietly. The connection
    // arrives with its preamble sent. The entries stay the caller's.
    void send(Device fromDevice, Device toDevice, std::unique_ptr<TCPClient> connection,
              std::vector<LFile*> entries);
    static void sendGreeting(const Device& self, const CustomDataStream& stream);
    void handleFileTransfer(FileTransfer* transfer, TCPClient* connection, bool scramble);
    void sendFile(FileTransfer* transfer, CustomDataStream* stream, LFile* entry, bool scramble);
    void sendFolder(FileTransfer* transfer, CustomDataStream* stream, LFile* folder, bool scramble);
    // The chunk loop for one file `part` of the top-level `entry`; the part's size on success,
    // -1 otherwise (the stop marker then ends the part on the wire). The Enc form scrambles.
    long long sendFileStream(FileTransfer* transfer, long long done, long long total, LFile* entry,
                             LFile* part, CustomDataStream* stream);
    long long sendFileStreamEnc(FileTransfer* transfer, long long done, long long total,
                                LFile* entry, LFile* part, CustomDataStream* stream);

    // The transfer header for these entries, in the indented form of QJsonDocument; assigns file
    // ids and walks folders, describing their files as the walk finds them.
    static QByteArray buildHeader(const Device& from, const Device& to,
                                  const std::vector<LFile*>& entries);

    // How long a connection may make no progress before its entries fail; tests shorten it.
    void setStallBound(int ms) { stallBoundMs = ms; }

private:
    long long sendChunks(FileTransfer* transfer, long long done, long long total, LFile* entry,
                         LFile* part, CustomDataStream* stream, bool scramble);
    long long sendPart(FileTransfer* transfer, long long done, long long total, LFile* entry,
                       LFile* part, CustomDataStream* stream, bool scramble);

    // Ends the entry's card; one that ended well is remembered until the transfer is over, so
    // that a cancel arriving after its last bytes can still turn it to failed.
    void finish(FileTransfer* transfer, LFile* entry, bool ok);

    const Config& settings;
    std::unique_ptr<ProgressCallback> callback;
    int stallBoundMs = StreamProtocol::SEND_STALL_MS;
    std::mutex endedMutex;
    std::unordered_set<const LFile*> endedWell;
};
