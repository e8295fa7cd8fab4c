/*
 * Keeps a process-wide table from class names to factories, builds an implementor from it for each
 * call that names a class, and runs that implementor's methods by selector. The table begins with
 * the Qz4 factory and is read and changed under its mutex. The methods of one implementor lie in
 * its own hash, which has no lock, so they are to be added before requests use it.
 */
#include "helper/QRVPrivilegedOperationSetImplementor.h"

#include "helper/QRVPrivilegedOperationSetImplementorQz4.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

struct Registry
{
    QMutex mutex;
    QHash<QString, QRVPrivilegedOperationSetImplementor::Factory> factories{
        {QRVPrivilegedOperationSetImplementorQz4::ClassName, &QRVPrivilegedOperationSetImplementorQz4::make},
    };
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

QRVPrivilegedOperationSetImplementor::QRVPrivilegedOperationSetImplementor(const QRVPrivilegedToolOperationSet &set,
                                                                           QRVPrivilegedTool *tool)
    : m_operationSet(set)
    , m_tool(tool)
{
}

void QRVPrivilegedOperationSetImplementor::registerImplementationClass(const QString &className, Factory factory)
{
    QMutexLocker locker(&registry().mutex);
    // A second registration under the same name replaces the first factory.
    registry().factories.insert(className, std::move(factory));
}

std::unique_ptr<QRVPrivilegedOperationSetImplementor> QRVPrivilegedOperationSetImplementor::initToImplementOperationSet(
    const QString &className, const QRVPrivilegedToolOperationSet &set, QRVPrivilegedTool *tool)
{
    Factory factory;
    {
        // The factory is copied out and called after the lock is released, so one that itself
        // registers a class does not deadlock on this non-recursive mutex.
        QMutexLocker locker(&registry().mutex);
        factory = registry().factories.value(className);
    }
    return factory ? factory(set, tool) : nullptr;
}

Error QRVPrivilegedOperationSetImplementor::performSelector(
    const QString &selector, const QVariantList &arguments,
    const std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> &feedbackConnection) const
{
    // For an unknown selector value() gives an empty function, and calling that throws
    // std::bad_function_call; respondsToSelector() has to be asked first.
    return m_methods.value(selector)(arguments, feedbackConnection);
}

void QRVPrivilegedOperationSetImplementor::addMethod(const QString &selector, Method method)
{
    m_methods.insert(selector, std::move(method));
}
