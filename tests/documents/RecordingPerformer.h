#pragma once

#include "app/QRVPrivilegedOperationPerformer.h"
#include "platform/Error.h"

#include <QHash>
#include <QList>
#include <QVariantList>

#include <ostream>

// One privileged operation as a topic sent it.
struct RecordedOperation
{
    quint64 code = 0;
    QVariantList arguments;
    bool operator==(const RecordedOperation &other) const { return code == other.code && arguments == other.arguments; }
};

inline void PrintTo(const RecordedOperation &call, std::ostream *out)
{
    *out << "{" << call.code;
    for (const QVariant &argument : call.arguments)
        *out << ", " << argument.toString().toStdString();
    *out << "}";
}

// Records every operation the topic sends and answers with the error scripted for its code.
class RecordingPerformer : public QRVPrivilegedOperationPerformer
{
public:
    RecordingPerformer(QList<RecordedOperation> *calls, QHash<quint64, Error> *failures)
        : m_calls(calls)
        , m_failures(failures)
    {
    }
    Error performPrivilegedOperation(quint64 code, const QVariantList &arguments) override
    {
        m_calls->append({code, arguments});
        return m_failures->value(code);
    }

private:
    QList<RecordedOperation> *m_calls;
    QHash<quint64, Error> *m_failures;
};
