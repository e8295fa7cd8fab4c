#pragma once

#include "platform/NFSMountInformation.h"

#include <QString>

class NFSMountRequest;

// What the simulated kernel records for an NFS mount made from a request's options: the file
// system's mount flags, and the mount information that the active-mount report reads back. The
// original arguments hold what the command line gave; the current arguments add the values that
// an NFS client settles on by itself when a setting was left open.
class MountArgumentsBuilder
{
public:
    static quint64 mountFlags(const NFSMountRequest &request);
    static NFSMountArguments originalArguments(const NFSMountRequest &request, const QString &specifier);
    static NFSMountArguments currentArguments(const NFSMountRequest &request, const QString &specifier);
    static NFSMountInformation mountInformation(const NFSMountRequest &request, const QString &specifier);
};
