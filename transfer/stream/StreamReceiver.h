#pragma once

#include "base/ReceiveFolder.h"
#include "device/Device.h"
#include "transfer/stream/ChatText.h"
#include "transfer/stream/OfferBudget.h"
#include "transfer/stream/ProgressCallback.h"
#include "transfer/stream/StreamProtocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Config;
class CustomDataStream;
class IOInter;
class LFile;
class PeerEvents;
class TCPClient;
struct FileTransfer;

// The receiving end of the stream protocol, from the command after the greeting on.
class StreamReceiver {
public:
    static constexpr int chunkSize = StreamProtocol::CHUNK_SIZE;

    // Where the bytes of one received file go: by default the file just created for it. A file
    // that ends incomplete is removed, so whatever a sink does, it stands for that file.
    using SinkFactory = std::function<std::unique_ptr<IOInter>(ReceiveFolder::NewFile& file)>;

    // Cards, notices and questions about what arrives go to `events`; a clipboard text is put on
    // the clipboard only when `gate` lets its sender. The receive folder and automatic acceptance
    // are read from `settings` as each transfer comes.
    StreamReceiver(PeerEvents& events, const Config& settings, ClipboardGate gate = {});
    ~StreamReceiver();

    // Tests hand in sinks that fail the way a full disk does.
    void setSinkFactory(SinkFactory factory) { openSink = std::move(factory); }
    // How long a sender may take none of what the receiver writes back (its cancels) before the
    // transfer ends; tests shorten it.
    void setStallBound(int ms) { stallBoundMs = ms; }

    void serve(const Device& peer, std::unique_ptr<TCPClient> connection);
    void handleMessage(const Device& peer, CustomDataStream* stream);
    void handleMediaSync(const Device& peer, CustomDataStream* stream);
    void handleFileTransfer(const Device& peer, std::unique_ptr<TCPClient> connection,
                            CustomDataStream* stream);
    // Answers the sender and, when accepted, receives every entry; closes the connection and
    // releases the entries. The transfer and the stream stay the caller's.
    void startReceiveFile(FileTransfer* transfer, std::vector<LFile*> entries,
                          CustomDataStream* stream, unsigned char scrambled,
                          unsigned char accepted);
    void handleFile(CustomDataStream* stream, FileTransfer* transfer, LFile* entry,
                    unsigned char scrambled);
    void handleFolder(CustomDataStream* stream, FileTransfer* transfer, LFile* folder,
                      unsigned char scrambled);
    // The chunk loop for one file: the part's size when all of it came and was written; -1 when
    // the sender stopped it (or it came short); droppedPart when all of it came but none of it
    // could be kept: no target (a name that may not be written) or a failed write reads and
    // drops the bytes, which keeps the stream in step with the sender. The Dec form
    // unscrambles.
    static constexpr long long droppedPart = -3;
    long long recvStreamToFile(FileTransfer* transfer, CustomDataStream* stream, long long done,
                               long long total, LFile* entry, const LFile* part,
                               ReceiveFolder::NewFile* target);
    long long recvStreamToFileDec(FileTransfer* transfer, CustomDataStream* stream, long long done,
                                  long long total, LFile* entry, const LFile* part,
                                  ReceiveFolder::NewFile* target);

    // The announced entries of a transfer header (the caller owns them); none when the header
    // is not JSON. The plain form that senders write is read in place; anything else goes
    // through QJsonDocument. What the reading holds is taken from `claim` as it is made, and
    // stays taken for the entries; OfferRefused when the budget has no more, or for a name
    // longer than ReceiveFolder::maxNameBytes, which is checked before a text is made of it.
    static std::vector<LFile*> entriesFromHeader(const QByteArray& json,
                                                 OfferBudget::Claim* claim = nullptr);
    // False for a header that may announce more than MAX_ANNOUNCED_FILES entries and files:
    // every one of them is a JSON object, and counting the braces costs one pass over the
    // bytes, before anything is parsed or allocated.
    static bool withinBounds(QByteArrayView json);
    // The two ways of reading it, the same entries whenever the first gives any: in place,
    // std::nullopt for a header outside the plain form (JsonReader); and through a tree.
    static std::optional<std::vector<LFile*>>
    entriesFromPlainHeader(QByteArrayView json, OfferBudget::Claim* claim = nullptr);
    static std::vector<LFile*> entriesFromHeaderTree(const QByteArray& json,
                                                     OfferBudget::Claim* claim = nullptr);

private:
    long long receivePart(FileTransfer* transfer, CustomDataStream* stream, long long done,
                          long long total, LFile* entry, const LFile* part,
                          ReceiveFolder::NewFile* target, bool unscramble);
    long long receiveChunks(FileTransfer* transfer, CustomDataStream* stream, long long done,
                            long long total, LFile* entry, const LFile* part,
                            ReceiveFolder::NewFile* target, bool unscramble);

    PeerEvents& events;
    const Config& settings;
    ClipboardGate clipboardGate;
    std::unique_ptr<ProgressCallback> callback;
    SinkFactory openSink;
    int stallBoundMs = StreamProtocol::SEND_STALL_MS;
};
