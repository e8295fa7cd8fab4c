#pragma once

#include <QString>

// Every absolute system path the system names ("/etc/exports", "/Library/LaunchDaemons" ...) is
// reached under one system root, taken from TARNWICK_SYSTEM_ROOT (default "/"). Texts that are
// shown, logged or sent keep the path as written; only file access goes through path().
class SystemLayout
{
public:
    static inline const char *RootVariable = "TARNWICK_SYSTEM_ROOT";

    // The root as an absolute, clean path without a trailing slash ("/" for the real root), with
    // its links resolved once it exists.
    static QString root();
    // Whether root() is that text, answered without a copy of it where the root was set.
    static bool isRoot(const QString &root);
    // isRoot for a text the caller keeps: where it is the root, kept is made to share the text the
    // layout answers with, so that asking again after the same root was set anew compares no units.
    static bool isRootKeeping(QString &kept);
    // Replaces the root for this process; an empty text returns to the environment's choice.
    static void setRoot(const QString &root);

    // The file-system location of systemPath under the root. The path is cleaned first, so ".."
    // can never climb above the root. Relative paths are returned unchanged.
    static QString path(const QString &systemPath);
    // The location of a system path that is clean and absolute (isCleanAbsolutePath) under that
    // root, as path() makes it under the root it is given.
    static QString pathUnder(const QString &root, const QString &cleanSystemPath);
    // The system path for a location under the root, or an empty text when it lies outside.
    static QString systemPath(const QString &location);
    // Whether a path needs no clean-up: it starts with "/", has no empty, "." or ".." part and no
    // "/" at its end. Nearly every path the system asks for is of this kind.
    static bool isCleanAbsolutePath(QStringView path);
    // Whether systemPath(location) equals path, answered without making it for a clean absolute
    // location.
    static bool isSystemPathOfLocation(const QString &path, const QString &location);
};
