/*
 * Picks the reader for an entry by its kind; one the entry brings itself is lent, not owned.
 */
#include "transfer/stream/EntrySource.h"

#include "transfer/stream/ByteArrayIOUtils.h"
#include "transfer/stream/IOUtils.h"
#include "transfer/stream/LFile.h"

EntrySource openSource(const LFile& entry) {
    EntrySource s;
    switch (entry.getType()) {
    case LFile::LOCAL_FILE: {
        auto file = std::make_unique<IOUtils>(entry.getPath(), QIODevice::ReadOnly);
        if (file->isOpen())
            s.owned = std::move(file);
        break;
    }
    case LFile::BYTE_ARRAY:
        s.owned = std::make_unique<ByteArrayIOUtils>(entry.getByteArray());
        break;
    case LFile::IO_INTER:
        s.in = entry.getIoInter();
        return s;
    default:
        s.supported = false;
        return s;
    }
    // A file that failed to open leaves `owned` empty, so `in` is null while `supported` stays
    // true.
    s.in = s.owned.get();
    return s;
}
