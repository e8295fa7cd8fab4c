#pragma once

#include <QString>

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
    static QString stringByAppendingPathComponent(const QString &path, const QString &component);
};
