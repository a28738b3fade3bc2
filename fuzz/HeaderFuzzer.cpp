// The transfer header. The in-place reader is held to QJsonDocument: whatever it accepts,
// QJsonDocument reads as the same values, and skipping a value agrees with reading it. The
// receiver's two ways of reading a header give the same entries whenever the in-place one gives
// any.
#include "fuzz/FuzzSupport.h"
#include "transfer/stream/JsonReader.h"
#include "transfer/stream/LFile.h"
#include "transfer/stream/StreamReceiver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <optional>
#include <vector>

using fuzz::check;

namespace {

// Builds the value at the reader's position by recursion, one level for each nested object or
// array. A refusal at any depth comes back as nullopt through all the callers, so a partly read
// tree is never compared.
std::optional<QJsonValue> readValue(JsonReader& r) {
    switch (r.peek()) {
    case JsonReader::Kind::Object: {
        if (!r.enterObject())
            return std::nullopt;
        QJsonObject o;
        QByteArrayView key;
        // The key is used only after its value has been read, so the view has to stay valid across
        // that nested read.
        while (r.nextKey(key)) {
            const std::optional<QJsonValue> v = readValue(r);
            if (!v)
                return std::nullopt;
            o.insert(QString::fromUtf8(key), *v); // a later duplicate replaces, as in a tree
        }
        // nextKey() returns false both at the closing brace and on malformed text; failed() tells
        // the two apart. The array branch does the same after nextElement().
        return r.failed() ? std::nullopt : std::optional<QJsonValue>(o);
    }
    case JsonReader::Kind::Array: {
        if (!r.enterArray())
            return std::nullopt;
        QJsonArray a;
        while (r.nextElement()) {
            const std::optional<QJsonValue> v = readValue(r);
            if (!v)
                return std::nullopt;
            a.append(*v);
        }
        return r.failed() ? std::nullopt : std::optional<QJsonValue>(a);
    }
    case JsonReader::Kind::String: {
        const std::optional<QString> s = r.string();
        return s ? std::optional<QJsonValue>(*s) : std::nullopt;
    }
    case JsonReader::Kind::Number: {
        // A number that integer() turns down makes the whole text refused, not just this value.
        const std::optional<qint64> n = r.integer();
        return n ? std::optional<QJsonValue>(*n) : std::nullopt;
    }
    case JsonReader::Kind::Literal:
        return r.literal();
    case JsonReader::Kind::Invalid:
        break;
    }
    // Reached only for Invalid, as the other kinds return inside the switch.
    return std::nullopt;
}

void readerAgreesWithTree(const QByteArray& text) {
    JsonReader r(text);
    const std::optional<QJsonValue> mine = readValue(r);
    // A text must be one value and nothing more: for "1 2" readValue() gives 1, but the 2 is still
    // unread, so the text is not accepted.
    const bool accepted = mine && r.atEnd();
    JsonReader skipping(text);
    // A second reader starts from the beginning, since the first has already moved on. Both must
    // agree on refusals too: a number that integer() turns down has to stop skip() as well,
    // however deeply it is nested.
    check((skipping.skip() && skipping.atEnd()) == accepted,
          accepted ? "a value read whole could not be skipped"
                   : "a value skipped whole could not be read");
    // The comparison runs one way only: a text refused here may still be valid JSON for
    // QJsonDocument, and that is no fault.
    if (!accepted)
        return;
    // In an array, so that a lone string, number or literal is a document too.
    QJsonParseError error{};
    const QJsonDocument tree = QJsonDocument::fromJson('[' + text + ']', &error);
    check(error.error == QJsonParseError::NoError,
          "the reader accepted what QJsonDocument refuses: " + error.errorString().toStdString());
    // The size is checked as well because the added brackets would turn a wrongly accepted "1,2"
    // into a valid array of two elements.
    check(tree.array().size() == 1 && tree.array().at(0) == *mine,
          "the reader read other values than QJsonDocument");
}

using Entries = std::vector<std::unique_ptr<LFile>>;
// Takes over the raw pointers, one unique_ptr each, so the entries are freed when the comparison
// ends; the caller must not delete them again.
Entries owned(std::vector<LFile*> entries) {
    Entries out;
    for (LFile* e : entries)
        out.emplace_back(e);
    return out;
}

// Compares two entries and, in order, everything nested in their file lists. The list sizes are
// compared first, so the loop can index both lists with the same i.
bool sameEntry(const LFile& a, const LFile& b) {
    if (a.getFileName() != b.getFileName() || a.getFileSize() != b.getFileSize() ||
        a.getFileId() != b.getFileId() || a.getFileType() != b.getFileType() ||
        a.getFileList().size() != b.getFileList().size())
        return false;
    for (std::size_t i = 0; i < a.getFileList().size(); ++i)
        if (!sameEntry(a.getFileList()[i], b.getFileList()[i]))
            return false;
    return true;
}

void headerReadersAgree(const QByteArray& text) {
    std::optional<std::vector<LFile*>> plain = StreamReceiver::entriesFromPlainHeader(text);
    // No result means the in-place reader gave no answer, which leaves nothing to compare. An
    // empty list is an answer, and the tree must then be empty too.
    if (!plain)
        return;
    const Entries inPlace = owned(std::move(*plain));
    const Entries tree = owned(StreamReceiver::entriesFromHeaderTree(text));
    // Has to come before the loop, which indexes inPlace up to the size of tree.
    check(inPlace.size() == tree.size(), "the two header readers announce " +
                                             std::to_string(inPlace.size()) + " and " +
                                             std::to_string(tree.size()) + " entries");
    for (std::size_t i = 0; i < tree.size(); ++i)
        check(sameEntry(*inPlace[i], *tree[i]),
              "the two header readers differ at entry " + std::to_string(i));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    readerAgreesWithTree(text);
    // The JSON reader is tried on any bytes, but the header readers only on text that passes
    // withinBounds().
    if (StreamReceiver::withinBounds(text))
        headerReadersAgree(text);
    return 0;
}
