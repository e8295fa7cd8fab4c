/*
 * Turns a set's implementation code and its two tables into the names, request records and checks
 * that both programs use. Lookups go from code to identifier to operation, so a code works only
 * when both tables know it. A request is written by standaloneDataForConcretePrivilegedOperation()
 * and later read back, either as a whole map or in place from the parsed bytes; both routes end in
 * the same record checks and so give the same results. Error localization and key derivation stand
 * beside this and use no state of the set. The only mutable static state is the pointer that
 * sharedSet() fills once.
 */
#include "protocol/QRVPrivilegedToolOperationSet.h"

#include "foundation/QRVExecutableInspector.h"
#include "platform/BinaryPropertyListWriter.h"
#include "platform/CurrentProcess.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListDocument.h"
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVSecureRandom.h"

#include <QCoreApplication>

#include <mutex>

#include <unistd.h>

namespace {

using Set = QRVPrivilegedToolOperationSet;

// The checks of a record, whichever form it is read in: valueOf(key) gives its value for a key as
// the record's tree holds it (an invalid value for a key it lacks).
template <typename ValueOf>
bool isRecordOfSet(const ValueOf &valueOf, const QString &implementationCode)
{
    // The type is tested before the text because QVariant::toString() would also turn a number
    // into a string; a version stored as a number is therefore refused.
    const QVariant version = valueOf(Set::RecordVersionKey);
    const QVariant setIdentifier = valueOf(Set::RecordSetIdentifierKey);
    if (version.typeId() != QMetaType::QString
        || (version.toString() != QStringLiteral("1.0") && version.toString() != QStringLiteral("2.0")))
        return false;
    return setIdentifier.typeId() == QMetaType::QString && setIdentifier.toString() == implementationCode;
}

// The first check that fails decides the result, so the order here fixes which code is reported
// when several values are wrong. Version and set identifier are not looked at; isRecordOfSet()
// covers those.
template <typename ValueOf>
int checkRecord(qint64 pid, quint64 code, const QVariantList &parameters, const ValueOf &valueOf, Uuid *operationUUID,
                const QDateTime &now)
{
    const QVariant recordPID = valueOf(Set::RecordProcessIdentifierKey);
    if (!PropertyList::isNumber(recordPID) || !PropertyList::valuesEqual(recordPID, QVariant::fromValue<qint64>(pid)))
        return Set::RequestProcessMismatch;
    const QVariant recordCode = valueOf(Set::RecordOperationCodeKey);
    if (!PropertyList::isNumber(recordCode)
        || !PropertyList::valuesEqual(recordCode, QVariant::fromValue<quint64>(code)))
        return Set::RequestOperationMismatch;
    const QVariant recordParameters = valueOf(Set::RecordParametersKey);
    // A record without the key yields an invalid QVariant and fails the type test, so missing
    // parameters are a mismatch and do not count as an empty list.
    if (recordParameters.typeId() != QMetaType::QVariantList
        || !PropertyList::valuesEqual(recordParameters, QVariant(parameters)))
        return Set::RequestParameterMismatch;
    const QVariant time = valueOf(Set::RecordTimeKey);
    if (time.typeId() != QMetaType::QDateTime || !time.toDateTime().isValid())
        return Set::RequestTimeMissing;
    // Positive when the record was written before now. Dividing by 1000.0 keeps the milliseconds:
    // a record 30000 ms old has age 30.0 and passes, 30001 ms gives 30.001 and fails, and one
    // dated 1 ms ahead gives -0.001 and fails.
    const double age = double(time.toDateTime().msecsTo(now)) / 1000.0;
    if (age < 0.0 || age > Set::MaximumRequestAge)
        return Set::RequestAgeOutOfRange;
    const QVariant uuidBytes = valueOf(Set::RecordOperationUUIDKey);
    if (uuidBytes.typeId() != QMetaType::QByteArray || uuidBytes.toByteArray().size() != 16)
        return Set::RequestUUIDMalformed;
    // Sixteen bytes always make a UUID here; RequestUUIDUnusable stays for peers whose UUID type
    // can refuse them.
    const Uuid uuid = Uuid::fromBytes(uuidBytes.toByteArray());
    // Stored only after every check has passed, so a refused request leaves the caller's UUID
    // untouched. Null means that the caller does not want it.
    if (operationUUID)
        *operationUUID = uuid;
    return Set::RequestAccepted;
}

QString translated(const QString &text)
{
    // The English text is both the key and the fallback of the error table.
    const QByteArray table = QRVPrivilegedToolOperationSet::nameOfErrorMessageLocalizationTable().toUtf8();
    // The table name serves as the translation context. Both UTF-8 buffers outlive the call, the
    // first as a local and the second as a temporary of this expression.
    return QCoreApplication::translate(table.constData(), text.toUtf8().constData());
}

QStringList stringParameters(const QVariant &value)
{
    // A QStringList has its own type id in a QVariant, so both forms are let in; toList() then
    // reads either. Any other type gives an empty list, which localizeText() takes as no
    // parameters.
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return {};
    QStringList parameters;
    for (const QVariant &parameter : value.toList())
        parameters.append(parameter.toString());
    return parameters;
}

// One localized text: the text itself when there is one, otherwise its filled-in template.
void localizeText(QVariantMap &userInfo, const QString &textKey, const QString &templateKey,
                  const QString &parametersKey)
{
    const QVariant value = userInfo.value(textKey);
    const QString text = value.typeId() == QMetaType::QString ? value.toString() : QString();
    // A text already present wins over the template. A value that is not a string was read as
    // empty above, so the template gets its turn then.
    if (!text.isEmpty()) {
        userInfo.insert(textKey, translated(text));
        return;
    }
    const QString templateText = userInfo.value(templateKey).toString();
    const QStringList parameters = stringParameters(userInfo.value(parametersKey));
    // Both a template and at least one parameter are needed; otherwise the entry under textKey
    // stays as it was.
    if (!templateText.isEmpty() && !parameters.isEmpty())
        userInfo.insert(textKey, QRVPrivilegedToolOperationSet::localizedStringForTemplate(templateText, parameters));
}

// Gives 0 to 15, or -1 for anything else, upper-case digits included. For example 'b' gives 98 -
// 97 + 10 = 11.
int hexDigit(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    return -1;
}

} // namespace

// Overrides must return the same long-lived map on each call: the lookups compare an iterator from
// one call with cend() from another, and operationForCode() hands out a pointer into the map. The
// same holds for opIdentifiersByCode().
const QMap<QString, QRVPrivilegedOperation> &QRVPrivilegedToolOperationSet::implementedOperations() const
{
    static const QMap<QString, QRVPrivilegedOperation> none;
    return none;
}

const QMap<quint64, QString> &QRVPrivilegedToolOperationSet::opIdentifiersByCode() const
{
    static const QMap<quint64, QString> none;
    return none;
}

QString QRVPrivilegedToolOperationSet::errorDomain()
{
    return QRVPrivilegedError::OperationDomain;
}

Error QRVPrivilegedToolOperationSet::localizedErrorForPrivilegedOperationError(const Error &error)
{
    if (error.isNull() || error.userInfo().isEmpty())
        return error;
    // Works on a copy, so the error passed in keeps its original texts.
    QVariantMap userInfo = error.userInfo();
    localizeText(userInfo, Error::LocalizedDescriptionKey, QRVPrivilegedError::LocalizedDescriptionTemplateKey,
                 QRVPrivilegedError::LocalizedDescriptionParametersKey);
    localizeText(userInfo, Error::LocalizedRecoverySuggestionKey,
                 QRVPrivilegedError::LocalizedRecoverySuggestionTemplateKey,
                 QRVPrivilegedError::LocalizedRecoverySuggestionParametersKey);
    Error localized(error.domain(), error.code(), userInfo);
    // Recurses down the chain of underlying errors, each level getting its own translated copy,
    // and stops at the first null one.
    const Error underlying = error.underlyingError();
    if (!underlying.isNull())
        localized.setUnderlyingError(localizedErrorForPrivilegedOperationError(underlying));
    return localized;
}

QString QRVPrivilegedToolOperationSet::localizedStringForTemplate(const QString &templateText,
                                                                  const QStringList &parameters)
{
    QString text = translated(templateText);
    // Placeholders count from 1 while the list counts from 0: "Copy $1$ to $2$" with "a" and "b"
    // becomes "Copy a to b". The closing dollar sign keeps "$1$" from matching inside "$10$". A
    // placeholder without a parameter stays in the text.
    for (qsizetype i = 0; i < parameters.size(); ++i)
        text.replace(QStringLiteral("$%1$").arg(i + 1), parameters.at(i));
    return text;
}

QString QRVPrivilegedToolOperationSet::serviceIdentifierForHelper() const
{
    return QStringLiteral("com.quorvel.system.privilegedtool-") + implementationCode();
}

QString QRVPrivilegedToolOperationSet::nameOfImplementationClass() const
{
    return QStringLiteral("QRVPrivilegedOperationSetImplementor")
         + QRVPrivilegedOperation::capitalizedString(implementationCode());
}

QString QRVPrivilegedToolOperationSet::authorizationRightNameForOperationWithIdentifier(const QString &identifier) const
{
    const auto operation = implementedOperations().constFind(identifier);
    if (operation == implementedOperations().cend())
        return QString();
    return operation->authenticationRightNameForImplementationIdentifier(implementationCode());
}

QString QRVPrivilegedToolOperationSet::selectorForExecutionOfPrivilegedOperationWithCode(quint64 code,
                                                                                         bool feedbackOption) const
{
    const QRVPrivilegedOperation *operation = operationForCode(code);
    if (!operation)
        return QString();
    // Both arguments go into one arg() call, which fills the placeholders in a single pass, so a
    // percent sequence inside the identifier is not taken for a placeholder. Without feedback the
    // name ends at "WithArguments:".
    return QStringLiteral("performOperation%1WithArguments:%2")
        .arg(operation->operationIdentifierForExecutionSelector(),
             feedbackOption ? QStringLiteral("feedbackConnection:") : QString());
}

quint64 QRVPrivilegedToolOperationSet::opCodeForOperation(const QRVPrivilegedOperation *operation) const
{
    if (!operation)
        return QRVPrivilegedOperation::NotFound;
    // The table is keyed by code, so finding a code means scanning its values. Identifiers are
    // compared, not addresses, so a copy of an operation is found too. QMap iterates in ascending
    // key order, so the lowest code wins if two share an identifier.
    for (auto it = opIdentifiersByCode().cbegin(); it != opIdentifiersByCode().cend(); ++it) {
        if (it.value() == operation->identifier())
            return it.key();
    }
    return QRVPrivilegedOperation::NotFound;
}

const QRVPrivilegedOperation *QRVPrivilegedToolOperationSet::operationForCode(quint64 code) const
{
    const auto identifier = opIdentifiersByCode().constFind(code);
    if (identifier == opIdentifiersByCode().cend())
        return nullptr;
    // A code whose identifier has no entry among the operations gives null as well. The pointer
    // belongs to the set's map and must not be deleted by the caller.
    const auto operation = implementedOperations().constFind(*identifier);
    return operation == implementedOperations().cend() ? nullptr : &*operation;
}

QByteArray QRVPrivilegedToolOperationSet::keyPrefixBasedOnPath(const QString &path) const
{
    if (path.isEmpty())
        return QByteArray();
    // value(0) gives an empty string when there is no first descriptor, which then fails the
    // length test: 20 bytes need exactly 40 hex digits.
    const QString descriptor = QRVExecutableInspector::sectionDescriptorsForFileAtPath(path).value(0);
    if (descriptor.size() != 2 * KeyPrefixLength)
        return QByteArray();
    QByteArray prefix(KeyPrefixLength, '\0');
    for (qsizetype i = 0; i < KeyPrefixLength; ++i) {
        const int high = hexDigit(descriptor.at(2 * i));
        const int low = hexDigit(descriptor.at(2 * i + 1));
        // One bad digit discards the whole prefix, so callers get either all 20 bytes or none.
        if (high < 0 || low < 0)
            return QByteArray();
        // Two digits make one byte, the first being the high half: "a7" gives 10 << 4 | 7 = 167.
        prefix[i] = char(high << 4 | low);
    }
    return prefix;
}

QByteArray QRVPrivilegedToolOperationSet::keyForPrefix(const QByteArray &prefix, const QByteArray &salt) const
{
    if (prefix.size() != KeyPrefixLength || salt.size() != SaltLength)
        return QByteArray();
    return prefix + salt;
}

QByteArray QRVPrivilegedToolOperationSet::standaloneDataForConcretePrivilegedOperation(
    quint64 code, const std::optional<QVariantList> &parameters) const
{
    return standaloneDataForConcretePrivilegedOperation(code, parameters, qint64(CurrentProcess::identifier()));
}

QByteArray QRVPrivilegedToolOperationSet::standaloneDataForConcretePrivilegedOperation(
    quint64 code, const std::optional<QVariantList> &parameters, qint64 processIdentifier) const
{
    // A missing parameter list is refused, while an empty one is valid and is written as an empty
    // array.
    if (!parameters || !opIdentifiersByCode().contains(code))
        return QByteArray();
    // An empty result means that no random bytes were to be had; no record is written without its
    // own UUID.
    const QByteArray uuid = QRVSecureRandom::uuidBytes();
    if (uuid.isEmpty())
        return QByteArray();
    // Written value by value, without a dictionary made of them first: the bytes are those of the
    // dictionary {Vrs: "2.0", OpCode: code, SetID: the set's code, Parms: parameters, PID: the
    // identifier as a 32-bit integer, Time: now, OUUID: uuid} written as a tree, its keys in their
    // sorted order, each key before its value.
    const QString version = QStringLiteral("2.0");
    const QString setIdentifier = implementationCode();
    const QVariant parameterList(*parameters);
    const QDateTime time = QDateTime::currentDateTimeUtc();
    constexpr qsizetype Entries = 7;
    // One dictionary, seven keys and seven values make 15 nodes; one is taken off for the
    // parameter list, which measure() counts together with its contents. That leaves 14 to start
    // from, and one container for the dictionary itself.
    quint64 nodes = 1 + 2 * Entries - 1;
    quint64 containers = 1;
    // Must come before begin(), which needs the final totals. The list starts at depth 1 because
    // it lies inside the dictionary, and the depth limit is the one checkRequestRecordFromPID()
    // parses with.
    if (!BinaryPropertyListWriter::measure(parameterList, 1, PropertyList::MaximumDepth, &nodes, &containers))
        return QByteArray();
    BinaryPropertyListWriter writer;
    writer.begin(nodes, containers);
    quint64 keys[Entries];
    quint64 values[Entries];
    qsizetype entry = 0;
    // The value comes as a callable so that it is written after its key; passing the result of a
    // writer call would write the value first. Each call fills one slot, so Entries must equal the
    // number of calls below.
    const auto add = [&](const QString &key, const auto &writeValue) {
        keys[entry] = writer.addString(key);
        values[entry++] = writeValue();
    };
    // Sorting is by character code, upper case before lower: "OUUID" precedes "OpCode" and "PID"
    // precedes "Parms". Moving a line changes the bytes of the record.
    add(RecordOperationUUIDKey, [&] { return writer.addData(uuid); });
    add(RecordOperationCodeKey, [&] { return writer.addUnsigned(code); });
    add(RecordProcessIdentifierKey, [&] { return writer.addInteger(int(processIdentifier)); });
    add(RecordParametersKey, [&] { return writer.addValue(parameterList); });
    add(RecordSetIdentifierKey, [&] { return writer.addString(setIdentifier); });
    add(RecordTimeKey, [&] { return writer.addDate(time); });
    add(RecordVersionKey, [&] { return writer.addString(version); });
    if (!writer.finish(writer.addDictionary(keys, values, Entries)))
        return QByteArray();
    return writer.data();
}

std::optional<QVariantMap> QRVPrivilegedToolOperationSet::operationDescriptionFromStandaloneData(
    const QByteArray &data) const
{
    if (data.isEmpty())
        return std::nullopt;
    const QVariant plist = PropertyList::fromData(data);
    if (plist.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    QVariantMap record = plist.toMap();
    if (!isRecordOfSet([&record](const QString &key) { return record.value(key); }, implementationCode()))
        return std::nullopt;
    return record;
}

int QRVPrivilegedToolOperationSet::checkPresentRequestFromPID(qint64 pid, quint64 code,
                                                              const std::optional<QVariantList> &parameters,
                                                              const std::optional<QVariantMap> &description,
                                                              Uuid *operationUUID, const QDateTime &now) const
{
    // Also the answer for a record that operationDescriptionFromStandaloneData() refused, so an
    // unreadable record and another set's record look the same to the caller as none at all.
    if (!parameters || !description)
        return RequestMissing;
    return checkRecord(
        pid, code, *parameters, [&description](const QString &key) { return description->value(key); }, operationUUID,
        now);
}

int QRVPrivilegedToolOperationSet::checkRequestRecordFromPID(qint64 pid, quint64 code,
                                                             const std::optional<QVariantList> &parameters,
                                                             const QByteArray &record, Uuid *operationUUID,
                                                             const QDateTime &now) const
{
    if (!parameters || record.isEmpty())
        return RequestMissing;
    // The parser's nodes are read in place: only the few values the checks compare are made, not
    // the record's whole tree. A record whose tree would not read is refused all the same, and a
    // key the record repeats gives the value the parser's own lookup finds.
    PropertyListDocument document;
    // The document is a local that outlives root and valueOf below, both of which read from it.
    if (!document.parse(record, PropertyList::Limits{PropertyList::MaximumDepth}))
        return RequestMissing;
    const PropertyListDocument::Node root = document.root();
    if (!root.isDictionary() || !root.isReadable())
        return RequestMissing;
    // Called for at most seven keys, two in isRecordOfSet() and five in checkRecord(); other
    // entries of the record are never turned into a QVariant.
    const auto valueOf = [&root](const QString &key) { return root.value(key).toVariant(); };
    if (!isRecordOfSet(valueOf, implementationCode()))
        return RequestMissing;
    return checkRecord(pid, code, *parameters, valueOf, operationUUID, now);
}

const QRVPrivilegedToolOperationSet &QRVPrivilegedToolOperationSet::sharedSet(
    const std::function<QRVPrivilegedToolOperationSet *()> &make)
{
    static std::once_flag once;
    static const QRVPrivilegedToolOperationSet *set = nullptr;
    // Concurrent first callers wait here until the set is made. If make throws, the flag stays
    // unset and the next call tries again. make must return a non-null set, since it is
    // dereferenced below; nothing deletes it, so the reference stays valid for the life of the
    // process.
    std::call_once(once, [&make] { set = make(); });
    return *set;
}
