#pragma once

#include "helper/QRVPrivilegedOperationSetImplementor.h"

// The implementor of the product's operation set ("qz4"): the file, process, utility and
// privacy-database operations, each added as a method in the constructor. A method missing from
// it is answered as not implemented.
class QRVPrivilegedOperationSetImplementorQz4 : public QRVPrivilegedOperationSetImplementor
{
public:
    static inline const QString ClassName = QStringLiteral("QRVPrivilegedOperationSetImplementorQz4");

    // Null unless the set is the product's ("qz4").
    static std::unique_ptr<QRVPrivilegedOperationSetImplementor> make(const QRVPrivilegedToolOperationSet &set,
                                                                      QRVPrivilegedTool *tool);

private:
    QRVPrivilegedOperationSetImplementorQz4(const QRVPrivilegedToolOperationSet &set, QRVPrivilegedTool *tool);
};
