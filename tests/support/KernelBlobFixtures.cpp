/*
 * Fills a mount information block field by field and holds the exact text a reader must print for
 * it. fullMountInformation() joins two argument records that differ in nearly all their options,
 * so one report covers both. The builders share no state, and each call returns a new object. The
 * report is typed out by hand and not derived from the values, so a change to a value here needs
 * the matching change in FullMountReport.
 */
#include "support/KernelBlobFixtures.h"

namespace {

NFSMountArguments originalArguments()
{
    NFSMountArguments arguments;
    // A flag set to false still shows in the report, under its opposite word: hard for SoftFlag,
    // conn for NoConnectFlag. A flag that is not set at all, such as NoQuotaFlag in this record,
    // is left out of the line.
    arguments.setFlag(NFSMountArguments::SoftFlag, false);
    arguments.setFlag(NFSMountArguments::IntrFlag, true);
    arguments.setFlag(NFSMountArguments::NoConnectFlag, false);
    arguments.setFlag(NFSMountArguments::MountUDPFlag, false);
    arguments.set(NFSMountArguments::NFSVersionAttribute);
    arguments.nfsVersion = 3;
    arguments.set(NFSMountArguments::SocketTypeAttribute);
    arguments.socketType = "tcp6";
    arguments.set(NFSMountArguments::NFSPortAttribute);
    arguments.nfsPort = 2049;
    arguments.set(NFSMountArguments::ReadSizeAttribute);
    arguments.readSize = 32768;
    arguments.set(NFSMountArguments::WriteSizeAttribute);
    arguments.writeSize = 32768;
    arguments.set(NFSMountArguments::RequestTimeoutAttribute);
    // One second and 500000000 nanoseconds make 1.5 seconds, which the report gives in tenths:
    // timeo=15.
    arguments.requestTimeout = {1, 500000000};
    arguments.set(NFSMountArguments::SecurityAttribute);
    // The order counts, since the report keeps it: sec=krb5:sys.
    arguments.securityFlavors = {390003, 1};
    arguments.set(NFSMountArguments::FileSystemMountFlagsAttribute);
    arguments.fileSystemMountFlags = 0x1009;
    arguments.set(NFSMountArguments::FileSystemLocationsAttribute);
    arguments.locations = {{{{"server", {"192.0.2.1"}}}, {"export"}}};
    arguments.set(NFSMountArguments::MountedFromAttribute);
    arguments.mountedFrom = "server:/export";
    return arguments;
}

NFSMountArguments currentArguments()
{
    NFSMountArguments arguments;
    arguments.set(NFSMountArguments::NFSVersionRangeAttribute);
    // The major version is in the upper 16 bits and the minor in the lower: 0x40000 is 4 and
    // 0x40001 is 4.1, so the report says vers=4-4.1.
    arguments.nfsVersionMinimum = 0x40000;
    arguments.nfsVersionMaximum = 0x40001;
    arguments.set(NFSMountArguments::LockModeAttribute);
    arguments.lockMode = 2;
    arguments.setFlag(NFSMountArguments::NoQuotaFlag, true);
    arguments.set(NFSMountArguments::KerberosEncryptionTypesAttribute);
    arguments.encryptionTypes = {18, 17};
    // An index from zero into encryptionTypes: 1 picks the second entry, 17, and the report puts
    // its asterisk before that one.
    arguments.selectedEncryptionType = 1;
    arguments.set(NFSMountArguments::KerberosRealmAttribute);
    arguments.realm = "EXAMPLE.COM";
    arguments.set(NFSMountArguments::FileSystemLocationsAttribute);
    arguments.locations = {{{{"server", {"192.0.2.1"}}, {"mirror", {"192.0.2.2", "2001:db8::2"}}}, {"export", "sub"}}};
    return arguments;
}

} // namespace

QRVFileSystemStatistics KernelBlobFixtures::mountListEntry()
{
    QRVFileSystemStatistics stats;
    stats.f_fstypename = "nfs";
    stats.f_mntonname = "/Volumes/share";
    stats.f_mntfromname = "server:/export";
    return stats;
}

NFSMountInformation KernelBlobFixtures::fullMountInformation()
{
    NFSMountInformation information;
    information.statusFlags = NFSMountInformation::Dead | NFSMountInformation::NotResponding;
    information.originalArguments = originalArguments();
    information.currentArguments = currentArguments();
    // After the flags 0x1 come indexes from zero: location 0, its server 1 (mirror) and that
    // server's address 1, which gives mirror (2001:db8::2) in the report.
    information.currentLocation = NFSMountInformation::CurrentLocation{0x1, 0, 1, 1};
    return information;
}

const QString KernelBlobFixtures::FullMountReport = QStringLiteral(
    "/Volumes/share from server:/export\n"
    "**** Original mount options:\n"
    "\tGeneral mount flags: 0x1009 ro,nosuid local\n"
    "\tNFS parameters: vers=3,proto=tcp6,port=2049,nomntudp,hard,intr,conn,rsize=32768,wsize=32768,timeo=15,sec=krb5:sys\n"
    "\tFile system locations:\n"
    "\t /export @ server (192.0.2.1)\n"
    "**** Effective mount options:\n"
    "\tGeneral mount flags: 0x0\n"
    "\tNFS parameters: vers=4-4.1,locallocks,noquota,etype=aes256-cts-hmac-sha1-96:*aes128-cts-hmac-sha1-96,realm=EXAMPLE.COM\n"
    "\tFile system locations:\n"
    "\t /export/sub @ server (192.0.2.1) mirror (192.0.2.2,2001:db8::2)\n"
    "\tCurrent location: 0x1 0 1 1: \n"
    "\t/export/sub @ mirror (2001:db8::2)\n"
    "\tStatus flags: 0x3,dead,not responding\n"
    "\n");
