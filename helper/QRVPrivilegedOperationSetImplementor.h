#pragma once

#include "platform/Error.h"

#include <QHash>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

class BlockOperation;
class QRVPrivilegedOperationFeedbackProtocol;
class QRVPrivilegedTool;
class QRVPrivilegedToolOperationSet;

// The object that carries out an operation set's product operations. The helper makes one per
// request, from the class the set names (nameOfImplementationClass), and calls the method the
// set derives from the operation's identifier (selectorForExecutionOfPrivilegedOperationWithCode),
// such as "performOperationModifySystemfileWithArguments:". A subclass makes its methods known
// with addMethod() in its constructor; a request for a method it lacks is refused by the helper
// as not implemented.
class QRVPrivilegedOperationSetImplementor
{
public:
    // Returns null for success or the operation's error. The feedback connection is passed only to
    // methods of operations with progress feedback or live output, and is null when the client
    // gave no endpoint.
    using Method = std::function<Error(const QVariantList &arguments,
                                       const std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> &feedbackConnection)>;
    // Makes an implementor for the set and tool, or null when it refuses them.
    using Factory = std::function<std::unique_ptr<QRVPrivilegedOperationSetImplementor>(
        const QRVPrivilegedToolOperationSet &set, QRVPrivilegedTool *tool)>;

    virtual ~QRVPrivilegedOperationSetImplementor() = default;

    QRVPrivilegedOperationSetImplementor(const QRVPrivilegedOperationSetImplementor &) = delete;
    QRVPrivilegedOperationSetImplementor &operator=(const QRVPrivilegedOperationSetImplementor &) = delete;

    // Makes the class a name stands for, or another set's implementor besides the product's.
    static void registerImplementationClass(const QString &className, Factory factory);
    // A new implementor of the named class for the set and tool; null when no class has that
    // name or the class refuses them.
    static std::unique_ptr<QRVPrivilegedOperationSetImplementor> initToImplementOperationSet(
        const QString &className, const QRVPrivilegedToolOperationSet &set, QRVPrivilegedTool *tool);

    bool respondsToSelector(const QString &selector) const { return m_methods.contains(selector); }
    // Calls the method; only for a selector it responds to.
    Error performSelector(const QString &selector, const QVariantList &arguments,
                          const std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> &feedbackConnection) const;

    // The block operation running this implementor's request, whose cancellation long operations
    // look at.
    std::shared_ptr<BlockOperation> concreteOperation() const { return m_concreteOperation; }
    void setConcreteOperation(std::shared_ptr<BlockOperation> operation) { m_concreteOperation = std::move(operation); }

    const QRVPrivilegedToolOperationSet &operationSet() const { return m_operationSet; }
    QRVPrivilegedTool *tool() const { return m_tool; }

protected:
    QRVPrivilegedOperationSetImplementor(const QRVPrivilegedToolOperationSet &set, QRVPrivilegedTool *tool);

    void addMethod(const QString &selector, Method method);

private:
    const QRVPrivilegedToolOperationSet &m_operationSet;
    QRVPrivilegedTool *m_tool;
    QHash<QString, Method> m_methods;
    std::shared_ptr<BlockOperation> m_concreteOperation;
};
