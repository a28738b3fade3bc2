#pragma once

#include "core/Device.h"
#include "transfer/ProgressCallback.h"
#include "transfer/StreamProtocol.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class CustomDataStream;
class IOInter;
class LFile;
class TCPClient;
struct FileTransfer;

// The receiving end of the stream protocol, from the command after the greeting on.
class FileServer {
public:
    static constexpr int chunkSize = StreamProtocol::CHUNK_SIZE;

    // Where the bytes of one received file go: by default the file at `path`, opened write-only
    // (created or truncated); null when it cannot be opened. A file that ends incomplete is
    // removed by its path, so whatever a sink does, it stands for the file at `path`.
    using SinkFactory = std::function<std::unique_ptr<IOInter>(const QString& path)>;

    FileServer();
    ~FileServer();

    // Tests hand in sinks that fail the way a full disk does.
    void setSinkFactory(SinkFactory factory) { openSink = std::move(factory); }

    void handleVersion1(const Device& peer, std::unique_ptr<TCPClient> connection);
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
    // could be kept: an empty path (a name that may not be written) or a failed write reads
    // and drops the bytes, which keeps the stream in step with the sender. The Dec form
    // unscrambles.
    static constexpr long long droppedPart = -3;
    long long recvStreamToFile(FileTransfer* transfer, CustomDataStream* stream, long long done,
                               long long total, LFile* entry, const LFile* part,
                               const QString& path);
    long long recvStreamToFileDec(FileTransfer* transfer, CustomDataStream* stream, long long done,
                                  long long total, LFile* entry, const LFile* part,
                                  const QString& path);

    // The announced entries of a transfer header (the caller owns them); none when the header
    // is not JSON.
    static std::vector<LFile*> entriesFromHeader(const QByteArray& json);

private:
    long long receivePart(FileTransfer* transfer, CustomDataStream* stream, long long done,
                          long long total, LFile* entry, const LFile* part, const QString& path,
                          bool unscramble);
    long long receiveChunks(FileTransfer* transfer, CustomDataStream* stream, long long done,
                            long long total, LFile* entry, const LFile* part, const QString& path,
                            bool unscramble);

    std::unique_ptr<ProgressCallback> callback;
    SinkFactory openSink;
};
