#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// Archives as three independent readers see them: Info-ZIP's unzip, 7-Zip and Python's
// zipfile module, each run as a process of its own.

struct ToolRun {
    int exitCode = -1;
    QByteArray output;
};

// Runs `program` with names printed as UTF-8; exitCode -1 when it could not start or did not
// end within `timeoutMs`.
inline ToolRun runTool(const QString& program, const QStringList& args, int timeoutMs = 60000) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    ToolRun run;
    if (!p.waitForStarted(10000))
        return run;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return run;
    }
    run.output = p.readAll();
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

inline ToolRun unzipTest(const QString& archive) {
    return runTool("unzip", {"-t", archive});
}
inline ToolRun sevenZipTest(const QString& archive) {
    return runTool("7z", {"t", archive});
}

// What Python's zipfile reads of one entry.
struct PyEntry {
    qint64 size = -1;
    QByteArray sha256; // of the unpacked bytes; empty when contents were not read
    int flags = 0;     // general purpose bits
    int method = -1;
    bool operator==(const PyEntry&) const = default;
};
using PyEntries = std::map<QString, PyEntry>;

inline QByteArray sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Every entry by name, as zipfile decodes it (UTF-8 only when the entry says so); contents are
// unpacked and checked against their CRC when `contents` is set. std::nullopt when Python could
// not read the archive.
inline std::optional<PyEntries> pythonEntries(const QString& archive, bool contents = true) {
    static const char* script = R"PY(
import hashlib, json, sys, zipfile
out = []
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        digest = ''
        if sys.argv[2] == '1':
            h = hashlib.sha256()
            with z.open(i) as f:
                for piece in iter(lambda: f.read(1 << 20), b''):
                    h.update(piece)
            digest = h.hexdigest()
        out.append({'name': i.filename, 'size': i.file_size, 'sha': digest,
                    'flags': i.flag_bits, 'method': i.compress_type})
print(json.dumps(out))
)PY";
    const ToolRun run =
        runTool("/usr/bin/python3", {"-c", script, archive, contents ? "1" : "0"}, 120000);
    if (run.exitCode != 0)
        return std::nullopt;
    PyEntries entries;
    for (const QJsonValue& v : QJsonDocument::fromJson(run.output).array()) {
        const QJsonObject o = v.toObject();
        entries[o["name"].toString()] = {o["size"].toInteger(), o["sha"].toString().toLatin1(),
                                         int(o["flags"].toInteger()), int(o["method"].toInteger())};
    }
    return entries;
}

// The entry Python should find for `bytes`: deflated, with UTF-8 names.
inline PyEntry deflated(const QByteArray& bytes) {
    return {bytes.size(), sha256Hex(bytes), 0x800, 8};
}
