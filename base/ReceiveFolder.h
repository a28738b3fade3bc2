#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

// Where received files are created: only ever below the receive folder, whatever links it
// holds. Every folder on the way is opened relative to the one before it without following a
// link, and every file and folder a transfer makes is created exclusively, so nothing that
// existed before is overwritten and two transfers of one name end as two files.
namespace ReceiveFolder {

// Bounds on a received name, as the platform's own: the whole relative name and each of its
// parts, in UTF-8 bytes. Longer names fail their entry.
inline constexpr int maxNameBytes = 4096;
inline constexpr int maxComponentBytes = 255;
// Free names tried after the name itself: "name(1)" and on in order, then a few numbers at
// random up to 65534, so that a folder full of numbered copies costs a bounded search.
inline constexpr int sequentialTries = 64;
inline constexpr int randomTries = 16;
inline constexpr int highestNumber = 65534;

// An owned descriptor, closed on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd(fd) {}
    Fd(Fd&& other) noexcept : fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd; }
    int release();
    explicit operator bool() const { return fd >= 0; }

private:
    int fd = -1;
};

// One part of a received name: its text, for the window and the history, and the bytes the
// system is handed for it, which were checked and are used as they are.
struct Part {
    QString text;
    QByteArray native;
    bool operator==(const Part&) const = default;
};

// What identifies a part (a received file still being written) on the disk: its folder, its
// name there as the system has it, and the file it is. The record of live parts holds this,
// and a transfer that one day resumes would find its part again by it.
struct PartId {
    QString folder;
    QByteArray name;
    dev_t device = 0;
    ino_t inode = 0;
};

// A file just created for a received entry, open for writing. It is written as a part,
// "<name>.part" beside its final place, so that no half file ever carries the name of a whole
// one; only `commit` gives it that name. A part neither committed nor kept is removed when this
// goes, whatever path the transfer left by.
struct NewFile {
    NewFile() = default;
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    ~NewFile();

    Fd file;
    Fd parent;             // the folder it was created in
    QString leaf;          // its final name there (the part's until `commit`)
    QByteArray leafNative; // the same name as the system has it
    QString path;          // where its bytes are: the part, then after `commit` the final name
    QByteArray partNative; // the part's name as the system has it
    QString folder;        // the path of `parent`
    Part wanted;           // the name asked for, whose numbered variants `commit` may take
    dev_t device = 0;      // what it is on the disk, to know it again
    ino_t inode = 0;
    // Removes the part (a cut or failed receive), from its own folder: no link is followed;
    // `path` then names the file it would have become.
    bool remove();
    // The last byte is written: the part is flushed to the disk and takes its final name, or
    // the first free numbered variant of it when that name was taken meanwhile; nothing that
    // exists is replaced. `leaf`, `leafNative` and `path` then name the stored file. False
    // (errno set; EEXIST when every variant is taken) when the part is gone or cannot be renamed;
    // the part is then removed.
    bool commit();
    // Leaves the part and its record where they are: the seam for resuming an interrupted
    // transfer (the next start removes it unless its sweep is told to keep it).
    void keep();
    PartId id() const;
    // Whether the part written is still there under its name: a folder deleted or a file moved
    // during the receive takes the bytes with it, and the transfer must not end as a success.
    bool isInPlace() const;

private:
    bool pending = false; // a part that is neither committed, kept nor removed
    friend class Dir;
};

// The record of the parts being written, kept in the settings folder so that the parts a crash
// leaves are removed at the next start, and only they: a user's own "x.part" is never touched.
namespace LiveParts {
// Records go to `folder` from now on (made when missing); none are kept before it is set, nor
// after an empty one.
void recordIn(const QString& folder);
// Whether the file `device`/`inode` is a part this program is writing now.
bool isLive(dev_t device, ino_t inode);
// Removes each recorded part that is still the file recorded (same device and inode) unless
// `keep` says to keep it, and clears the record of the rest; returns how many were removed.
int sweep(const std::function<bool(const PartId&)>& keep = {});
// The suffix of a part's name.
inline constexpr char suffix[] = ".part";
} // namespace LiveParts

// An open folder: the receive folder itself or one a transfer created in it.
class Dir {
public:
    // The receive folder, created when missing. The user chose it, so a link to it is fine.
    static std::optional<Dir> open(const QString& path);

    const QString& path() const { return where; }
    // A new folder directly inside, named `name` or its first free numbered variant; nothing
    // when `name` is not a single plain name or every variant is taken.
    std::optional<Dir> createFolder(const QString& name) const;
    // A new file at `relative` ("a/b/c.txt") below this folder: folders on the way are entered,
    // or made when `makeFolders`, never through a link; the file is made as the part of the
    // first variant of its name whose part is free, and recorded as live. Nothing when the name
    // climbs out, is absolute, passes through a link or a file, exceeds the bounds, or every
    // variant is taken.
    std::optional<NewFile> createFile(const QString& relative, bool makeFolders = true) const;

private:
    Dir(Fd fd, QString path) : fd(std::move(fd)), where(std::move(path)) {}
    Fd fd;
    QString where;
};

// The parts of a received relative name ("\\" counts as "/"; empty and "." parts are dropped);
// nothing when it is absolute, has a drive letter, no part, exceeds the bounds, or has a part
// that is "..", reads as ".." once normalised (fullwidth or leader dots), that the system
// would read as another name (a NUL, a lone surrogate), or that holds U+FFFD: the decoders of
// the wire put it where the sender's bytes were not UTF-8, so it is not the name that was sent.
std::optional<std::vector<Part>> parts(const QString& relative);
// The n-th numbered variant of a name: "a.txt" → "a(n).txt", "a" → "a(n)".
QString numberedName(const QString& name, int n);

} // namespace ReceiveFolder
