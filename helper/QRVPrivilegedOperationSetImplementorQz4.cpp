#include "helper/QRVPrivilegedOperationSetImplementorQz4.h"

#include "protocol/QRVPrivilegedToolOperationSet.h"

std::unique_ptr<QRVPrivilegedOperationSetImplementor>
QRVPrivilegedOperationSetImplementorQz4::make(const QRVPrivilegedToolOperationSet &set, QRVPrivilegedTool *tool)
{
    if (set.implementationCode() != QLatin1String("qz4"))
        return nullptr;
    return std::unique_ptr<QRVPrivilegedOperationSetImplementor>(new QRVPrivilegedOperationSetImplementorQz4(set, tool));
}

QRVPrivilegedOperationSetImplementorQz4::QRVPrivilegedOperationSetImplementorQz4(
    const QRVPrivilegedToolOperationSet &set, QRVPrivilegedTool *tool)
    : QRVPrivilegedOperationSetImplementor(set, tool)
{
}
