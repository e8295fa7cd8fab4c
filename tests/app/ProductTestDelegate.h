#pragma once

#include "app/QRVApplicationDelegate.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"

// The application delegate with the product's operation set, acting for the user the test says.
class ProductTestDelegate : public QRVApplicationDelegate
{
public:
    const QRVPrivilegedToolOperationSet *availablePrivilegedOperationSet() const override
    {
        return &QRVPrivilegedToolOperationSetNFS::privilegedOperationSet();
    }

    uid_t user = 0;

protected:
    uid_t realUserID() const override { return user; }
};
