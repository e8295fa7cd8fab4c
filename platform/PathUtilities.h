#pragma once

#include <QByteArray>
#include <QString>
#include <QVarLengthArray>

struct stat;

// The platform's path-text operations that the model needs beside Qt's own.
class PathUtilities
{
public:
    // The platform's standardized form of a path: a leading "~" expanded to the home folder, "." and
    // empty components removed, ".." folded into its parent where there is one, no trailing
    // slash, and a leading "/private" dropped when the rest names an existing file under the
    // system root. Relative paths stay relative.
    static QString stringByStandardizingPath(const QString &path);
    // The path with a component appended: exactly one slash between them, no trailing slash.
    // An absolute path with its links and its "." and ".." components resolved, as
    // QFileInfo::canonicalFilePath gives it; empty where it leads nowhere. A path written plainly
    // (no "." or ".." component, no empty one) whose folders hold no link is its own resolution;
    // the kernel proves that in one call, where resolving looks at every component in turn.
    static QString canonicalPath(const QString &path);
    // The same, also giving the status of what it leads to (as stat gives it), taken from the
    // same kernel call where it can be; the status is left alone where the path leads nowhere.
    static QString canonicalPath(const QString &path, struct stat *status);
    // The same for a path whose folder is known to be written plainly and to hold no link (it
    // resolved to itself a moment ago): only its last component is looked at, in one stat that
    // follows no link. A link there, a last component "." or "..", a trailing slash or a relative
    // path are resolved as canonicalPath does.
    static QString canonicalPathInPlainFolder(const QString &path, struct stat *status);
    // The same with the folder open as folderDescriptor and the last component given by its
    // name as plainLastComponent gives it, which the stat looks up relative to the folder (or
    // the whole path as the file system names it, with AT_FDCWD).
    static QString canonicalPathInPlainFolder(const QString &path, int folderDescriptor, const char *name,
                                              struct stat *status);
    // The last component of an absolute path as the file system names it, ended by a NUL, where
    // it can stand for itself in a plain folder (not empty, "." or ".."; no trailing slash; named
    // by its encoding); false otherwise.
    static bool plainLastComponent(QStringView path, QVarLengthArray<char, 256> *name);
    static QString stringByAppendingPathComponent(const QString &path, const QString &component);
    // The index of the last "/" before end (the whole text for -1), or -1: a scan back over the
    // units, where Qt's search for one unit is a search for a text of one.
    static qsizetype lastSlashBefore(QStringView path, qsizetype end = -1)
    {
        const char16_t *units = path.utf16();
        for (qsizetype index = (end < 0 ? path.size() : end) - 1; index >= 0; --index) {
            if (units[index] == u'/')
                return index;
        }
        return -1;
    }
    // A path written in a field that blanks end, as the kernel's mount tables and the showmount
    // utility write them: blank, tab, line feed and backslash stand as a backslash and three octal
    // digits ("\\040"). Gives the path back, decoded as UTF-8; a backslash not followed by three
    // octal digits stands for itself.
    static QString stringByDecodingOctalEscapes(const QByteArray &field);
    // The other way: the path as UTF-8 with those four characters written as octal escapes.
    static QByteArray octalEscapedPath(const QByteArray &path);
    static QByteArray octalEscapedPath(const QString &path) { return octalEscapedPath(path.toUtf8()); }
};
