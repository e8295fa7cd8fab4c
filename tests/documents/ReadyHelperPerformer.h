#pragma once

#include "app/ProductTestDelegate.h"
#include "app/QRVApplicationDelegateOperationPerformer.h"

#include <QTest>

#include <memory>

// The topics' privileged operations going through a product delegate, as the application object
// sets them up, for tests that run them through a real helper; undone when it ends.
class ReadyHelperPerformer
{
public:
    ReadyHelperPerformer()
    {
        QRVPrivilegedOperationPerformer::setSharedPerformer(std::make_unique<QRVApplicationDelegateOperationPerformer>(&m_delegate));
        m_delegate._declarePrivilegedHelperToBeReady();
    }
    ~ReadyHelperPerformer() { QRVPrivilegedOperationPerformer::setSharedPerformer(nullptr); }

    ReadyHelperPerformer(const ReadyHelperPerformer &) = delete;
    ReadyHelperPerformer &operator=(const ReadyHelperPerformer &) = delete;

    // Waits until the delegate has found the running helper ready.
    bool waitUntilReady() { return QTest::qWaitFor([this] { return m_delegate.isPrivilegedHelperReady(); }, 10000); }

private:
    ProductTestDelegate m_delegate;
};
