// The entry records of a first-generation offer: any bytes give an entry or none, never one of
// negative size or count, and an entry written back by this computer's writer reads back as the
// same entry.
#include "fuzz/FuzzSupport.h"
#include "net/DataDec.h"
#include "net/DataEnc.h"
#include "transfer/legacy/LegacyTransfer.h"
#include "transfer/stream/LFile.h"

#include <vector>

using fuzz::check;
using fuzz::show;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bytes are the record's data; the header in front is the receiver's own.
    std::vector<signed char> record(DataDec::headerSize() + size);
    std::copy(data, data + size, record.begin() + DataDec::headerSize());
    DataDec dec(record.data(), int(record.size()));
    const auto entry = LegacyWire::parseEntryRecord(dec, int(size));
    if (!entry)
        return 0;
    check(entry->getFileSize() >= 0 && entry->getSubFileCount() >= 0,
          "an entry of negative size or count");
    // Bytes that were not UTF-8 come back as U+FFFD, three bytes each.
    std::vector<signed char> buffer(DataEnc::headerSize() + 3 * size + 64);
    DataEnc enc(buffer.data(), int(buffer.size()));
    LegacyWire::writeEntryRecord(enc, *entry);
    DataDec again(enc.getData(), enc.getDataLen());
    const auto back = LegacyWire::parseEntryRecord(again, enc.getDataIndex());
    check(back != nullptr, "an entry written back does not parse");
    check(back->getFileName() == entry->getFileName() &&
              back->getFileSize() == entry->getFileSize() &&
              back->getFileType() == entry->getFileType() &&
              back->isDirectory() == entry->isDirectory() &&
              back->getSubFileCount() == entry->getSubFileCount(),
          "an entry written back reads as another: " + show(entry->getFileName()) + " / " +
              show(back->getFileName()));
    return 0;
}
