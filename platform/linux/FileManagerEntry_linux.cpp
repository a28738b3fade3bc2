#include "platform/FileManagerEntry.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace platform {

namespace {

const QString kMenuText = QStringLiteral("通过Corvane发送");

// The base directory rules ignore a relative XDG_DATA_HOME.
QString dataHome() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::homePath() + QStringLiteral("/.local/share");
}

// One argument of an Exec line, quoted: inside double quotes only these four characters keep a
// meaning and need a backslash. The same form is valid for a shell, which Nemo splits with.
QString quotedArgument(const QString& arg) {
    QString out = QStringLiteral("\"");
    for (const QChar c : arg) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            out += u'\\';
        out += c;
    }
    return out + u'"';
}

// A string value of a key file: readers undo these escapes before they look at the quoting.
QString keyFileValue(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

// Exec of a desktop entry or service menu, where a literal % is written twice.
QString desktopExec(const QString& program) {
    return keyFileValue(quotedArgument(program).replace(u'%', QStringLiteral("%%"))) +
           QStringLiteral(" %F");
}

QString icon() {
    return QStringLiteral("corvane");
}

QByteArray serviceMenu(const QString& program) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Service\n"
                          "MimeType=all/all;inode/directory;\n"
                          "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                          "Actions=corvaneSend;\n"
                          "X-KDE-Priority=TopLevel\n"
                          "\n"
                          "[Desktop Action corvaneSend]\n"
                          "Name=%1\n"
                          "Icon=%2\n"
                          "Exec=%3\n")
        .arg(kMenuText, icon(), desktopExec(program))
        .toUtf8();
}

QByteArray nemoAction(const QString& program) {
    return QStringLiteral("[Nemo Action]\n"
                          "Name=%1\n"
                          "Comment=%1\n"
                          "Icon-Name=%2\n"
                          "Exec=%3 %F\n"
                          "Selection=any\n"
                          "Extensions=any;\n")
        .arg(kMenuText, icon(), keyFileValue(quotedArgument(program)))
        .toUtf8();
}

// Nautilus hands the chosen local items to a script as its arguments; "$@" keeps each one
// whole, spaces and line breaks included.
QByteArray nautilusScript(const QString& program) {
    QString quoted = program;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return QStringLiteral("#!/bin/sh\n"
                          "exec '%1' \"$@\"\n")
        .arg(quoted)
        .toUtf8();
}

QByteArray desktopEntry(const QString& program) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Icon=%2\n"
                          "Exec=%3\n"
                          "MimeType=application/octet-stream;inode/directory;text/plain;"
                          "image/png;image/jpeg;application/pdf;application/zip;video/mp4;"
                          "audio/mpeg;\n"
                          "NoDisplay=true\n"
                          "Terminal=false\n")
        .arg(kMenuText, icon(), desktopExec(program))
        .toUtf8();
}

struct Entry {
    const char* path; // inside the data folder
    bool executable;  // KF6 loads only executable service menus; Nautilus runs only scripts
    QByteArray (*render)(const QString& program);
};

const std::array<Entry, 4>& entries() {
    static const std::array<Entry, 4> list{{
        {"kio/servicemenus/corvane-send.desktop", true, serviceMenu},
        {"nemo/actions/corvane-send.nemo_action", false, nemoAction},
        {"nautilus/scripts/通过Corvane发送", true, nautilusScript},
        {"applications/corvane-send.desktop", false, desktopEntry},
    }};
    return list;
}

QString absolute(const Entry& entry) {
    return dataHome() + u'/' + QString::fromUtf8(entry.path);
}

// True when nothing is at `path`, or a plain file of ours that may be replaced.
bool replaceable(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

bool isPlainFolder(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write(const Entry& entry, const QString& program) {
    const QString path = absolute(entry);
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder) || !isPlainFolder(folder) || !replaceable(path))
        return false;
    // The new file takes the old one's place by rename, so a reader never sees half of it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const mode_t mode = entry.executable ? 0755 : 0644;
    if (::fchmod(file.handle(), mode) != 0 || file.write(entry.render(program)) < 0) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

bool writeFileManagerEntries(const QString& program) {
    bool all = true;
    for (const Entry& entry : entries())
        all = write(entry, program) && all;
    return all;
}

void removeFileManagerEntries() {
    for (const Entry& entry : entries()) {
        const QString path = absolute(entry);
        // Through a linked folder the name would be some other folder's file.
        if (!isPlainFolder(QFileInfo(path).path()))
            continue;
        struct stat st {};
        const QByteArray native = QFile::encodeName(path);
        if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(native.constData());
    }
}

QStringList fileManagerEntryPaths() {
    QStringList paths;
    for (const Entry& entry : entries())
        paths << absolute(entry);
    return paths;
}

} // namespace platform
