#pragma once

#include <QString>

#include <optional>
#include <vector>

// The entries of one folder with the little the file transfers need of each: whether it is a
// folder to walk into, and a file's size. Listing a folder of many files this way costs one
// stat() per file and nothing else, which the walks of large folders depend on.
namespace platform {

struct FolderItem {
    QString name;
    bool isFolder = false;
    qint64 size = 0; // a file's size; 0 for a folder
};

// The visible entries of `path`, in the order QDir::Name | QDir::IgnoreCase sorts them (by
// their lower-case names; names that differ only in case by their code units):
// - sub-folders, but not symbolic links to folders: a walk that followed them could loop back
//   up the tree or leave the folder the user picked;
// - files, a symbolic link to a file counting as its target (its size is the target's);
// - never hidden entries (a name that starts with ".") nor system ones (devices, pipes,
//   sockets, links that lead nowhere), the entries QDir leaves out without QDir::Hidden and
//   QDir::System;
// - nor names whose bytes are no UTF-8: no text leads back to them (see NativeNames.h).
// std::nullopt when `path` is not an existing folder; an empty list when it exists but cannot
// be read.
std::optional<std::vector<FolderItem>> listFolder(const QString& path);

} // namespace platform
