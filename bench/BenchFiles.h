#pragma once

#include <QByteArray>
#include <QString>

#include <map>

// The payloads of the benchmark and the checks that they arrived unchanged. Contents are
// pseudo-random so that nothing on the way can gain from repeated patterns.
namespace BenchFiles {

// Writes size bytes and flushes them to the disk, so that their write-back does not run
// into the first timed transfer. Returns the SHA-256 (hex) of what was written, empty on failure.
QByteArray writeRandom(const QString& path, qint64 size, quint64 seed);
// count files of size bytes each, named f00000, f00001, ... in folder (created).
bool writeSmallFiles(const QString& folder, int count, int size, quint64 seed);

// SHA-256 (hex) of a file's contents; empty when it cannot be read.
QByteArray sha256(const QString& path);
// Relative path -> SHA-256 of every file below root.
std::map<QString, QByteArray> tree(const QString& root);

} // namespace BenchFiles
