#pragma once

#include <QByteArray>

#include <cstdint>

// The kernel's statistics record of one mounted file system, field by field as the platform's
// 64-bit-inode statfs record has them. On this kernel it is assembled from statfs(2) and the mount
// table (which holds the names the Linux record lacks).
struct QRVFileSystemStatistics
{
    uint32_t f_bsize = 0;      // block size
    int32_t f_iosize = 0;      // optimal transfer size
    uint64_t f_blocks = 0;
    uint64_t f_bfree = 0;
    uint64_t f_bavail = 0;
    uint64_t f_files = 0;
    uint64_t f_ffree = 0;
    int32_t f_fsid[2] = {0, 0};
    uint32_t f_owner = 0;      // uid of the mounting user
    uint32_t f_type = 0;
    uint32_t f_flags = 0;      // MNT_ flags
    uint32_t f_fssubtype = 0;
    QByteArray f_fstypename;   // the platform keeps these three in fixed arrays; texts here never truncate
    QByteArray f_mntonname;
    QByteArray f_mntfromname;
    uint32_t f_flags_ext = 0;
    uint32_t f_reserved[7] = {0, 0, 0, 0, 0, 0, 0};
};
