#pragma once

#include "model/NFSExport.h"

#include "foundation/QRVGroupIdentity.h"
#include "foundation/QRVUserIdentity.h"

// Short forms of the values the share tests build their shares from.
namespace NFSExportFixtures {

inline QRVIdentity user(uint32_t uid)
{
    return *QRVUserIdentity::userIdentityWithPosixUID(uid);
}

inline QRVIdentity group(uint32_t gid)
{
    return *QRVGroupIdentity::groupIdentityWithPosixGID(gid);
}

inline std::shared_ptr<NFSClient> client(const QString &specifier)
{
    return NFSClient::clientWithSpecifier(specifier);
}

inline std::shared_ptr<NFSClient> client(const char *specifier)
{
    return client(QString::fromLatin1(specifier));
}

// A network address or mask as the exports line gives it ("10" is 10.0.0.0).
inline std::optional<QRVIPv4Address> network(const char *text)
{
    return QRVIPv4Address::initAsNetworkAddressWithString(QString::fromLatin1(text));
}

} // namespace NFSExportFixtures
