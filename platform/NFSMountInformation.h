#pragma once

#include "platform/NFSMountArguments.h"

#include <optional>

// The kernel's NFS mount information of one mounted file system, as the mount-information query
// hands it out (XDR): the status flags, the arguments the mount was made with, the arguments in
// effect and the server location in use.
//
// The stand-in mount program records a mount's information like this:
//     NFSMountInformation information;
//     information.originalArguments = arguments;   // as given on the command line
//     information.currentArguments = arguments;    // with what the "server" settled on
//     mount.otherProperties.insert(SimulatedKernelNFSSource::MountInformationKey, information.encoded());
//     SimulatedMountTable::write(mounts);
//
// This kernel keeps no such information for the NFS mounts of the stand-in mount program, which
// are FUSE file systems ("fuse.nfs"); their serving process hands the block out instead, as the
// extended attribute FUSEAttributeName of the mount's root folder, and the Linux kernel source
// answers the query with it.
struct NFSMountInformation
{
    static constexpr const char *FUSEAttributeName = "user.nfs.mount-information";

    // Status flag bits.
    enum Status : uint32_t { Dead = 0x1, NotResponding = 0x2, Recovery = 0x4 };

    struct CurrentLocation
    {
        uint32_t flags = 0;
        uint32_t location = 0;
        uint32_t server = 0;
        uint32_t address = 0;
    };

    uint32_t version = 0;
    // Present when set: attribute bit 0.
    std::optional<uint32_t> statusFlags;
    std::optional<NFSMountArguments> originalArguments; // bit 1
    std::optional<NFSMountArguments> currentArguments;  // bit 2
    std::optional<CurrentLocation> currentLocation;     // bit 3

    // The block, with its total length in its second word.
    QByteArray encoded() const;
};
