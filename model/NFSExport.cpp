#include "model/NFSExport.h"

#include "foundation/CollaborationIdentity.h"
#include "foundation/NameServiceDatabase.h"
#include "foundation/QRVActiveFileSystem.h"
#include "foundation/QRVFileSystemLookupPass.h"
#include "foundation/QRVGroupIdentity.h"
#include "foundation/QRVUserIdentity.h"
#include "model/NFSExportsLineScanner.h"
#include "model/NFSServerFullDiskAccess.h"
#include "model/QRVTarnwickError.h"
#include "platform/ArchivedSet.h"
#include "platform/KeyedArchiver.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationFanOut.h"
#include "platform/PathUtilities.h"
#include "platform/PropertyList.h"
#include "platform/StringTable.h"
#include "platform/SystemLayout.h"
#include "platform/SystemVersionFile.h"
#include "platform/Utf16Search.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringDecoder>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cstring>
#include <typeinfo>

namespace {

const QString ExportsFilePath = QStringLiteral("/etc/exports");

// The writer puts a backslash before each of these, and the scanner takes the unit after a
// backslash literally, so a path holding them reads back unchanged. Tab and carriage return are
// blanks to the scanner: unescaped they would end the path and let the rest of it be read as
// options. All of them lie below "(" or are the backslash.
bool isEscapedInExportsFile(char16_t unit)
{
    return unit == u' ' || unit == u'\'' || unit == u'"' || unit == u'\\' || unit == u'\t' || unit == u'\r';
}

const QString NullText = QStringLiteral("(null)");

// The stored fields, in declared order, as observers of the whole share and of the option
// string see them.
const QStringList &optionKeys()
{
    static const QStringList keys = {
        QStringLiteral("allowsMountToAllDirs"),
        QStringLiteral("accessMapping"),
        QStringLiteral("mappedIdentities"),
        QStringLiteral("blocksGroupMapping"),
        QStringLiteral("isReadOnly"),
        QStringLiteral("enforces32BitCookies"),
        QStringLiteral("enforcesNameMangling"),
        QStringLiteral("securityMechanisms"),
        QStringLiteral("isOfflineExport"),
        QStringLiteral("enforcedMountPath"),
        QStringLiteral("enforcedUUID"),
        QStringLiteral("clientList"),
        QStringLiteral("clientNetAddress"),
        QStringLiteral("clientNetMask"),
    };
    return keys;
}

// A rejected line: the one message of its rule, with the class name first.
bool reject(const char *format)
{
    Log::defaultLog().error(QString::fromLatin1(format).arg(QStringLiteral("NFSExport")));
    return false;
}

bool reject(const char *format, const QString &text)
{
    Log::defaultLog().error(QString::fromLatin1(format).arg(QStringLiteral("NFSExport"), text));
    return false;
}

// Every share asks this, several times while it is made, and a system's version does not change
// while the application runs; the answer is kept for each system root, so that the version file
// is read once per root and not once per line of a long exports file.
// Every share watches for a change of the server's full disk access; they share one observation.
// Never destroyed, as shares may outlive the statics.
NotificationFanOut &privacyApprovalChanges()
{
    static NotificationFanOut *const fanOut
        = new NotificationFanOut(NotificationCenter::defaultCenter(), NFSServerFullDiskAccess::DidChangeNotification);
    return *fanOut;
}

bool isSystemAtLeast1015()
{
    static QHash<QString, bool> answers;
    static QMutex mutex;
    // Every share of a long file asks, mostly for the same root as the share before it. The
    // layout tells whether that is still the root without a copy of it (a set root is mostly the
    // very text kept here, which needs no comparison of its units).
    thread_local QString lastRoot;
    thread_local bool lastAnswer = false;
    if (!lastRoot.isNull() && SystemLayout::isRootKeeping(lastRoot))
        return lastAnswer;
    const QString root = SystemLayout::root();
    const QMutexLocker locker(&mutex);
    auto known = answers.constFind(root);
    if (known == answers.cend())
        known = answers.insert(root, SystemVersionFile::isOperatingSystemAtLeastVersion(10, 15, 0));
    lastRoot = root;
    lastAnswer = *known;
    return lastAnswer;
}

// The leading signed decimal integer of a text, as the platform's integerValue reads it: 0 when
// there is none, and the nearest limit when it does not fit 64 bits.
qint64 leadingIntegerValue(QStringView text)
{
    qsizetype index = 0;
    const bool negative = index < text.size() && text[index] == u'-';
    if (negative || (index < text.size() && text[index] == u'+'))
        ++index;
    qint64 value = 0;
    for (; index < text.size() && text[index].isDigit() && text[index].unicode() < 0x80; ++index) {
        const int digit = text[index].unicode() - u'0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// The value of a property-list number as the platform's integer accessors give it: reals are
// truncated toward zero.
qint64 integerValueOfNumber(const QVariant &number)
{
    if (number.typeId() == QMetaType::Double)
        return qint64(number.toDouble());
    return number.toLongLong();
}

bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

bool isString(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

// The strings among the elements of a property-list array, in order.
QStringList stringsOf(const QVariant &array)
{
    QStringList strings;
    for (const QVariant &element : array.toList()) {
        if (isString(element))
            strings.append(element.toString());
    }
    return strings;
}

// A list as the platform's array description shows it.
QString listDescription(const QStringList &items)
{
    if (items.isEmpty())
        return QStringLiteral("(\n)");
    return QStringLiteral("(\n    ") + items.join(QStringLiteral(",\n    ")) + QStringLiteral("\n)");
}

QString optionalText(const std::optional<QString> &text)
{
    return text ? *text : NullText;
}

} // namespace

namespace {

// The units of a set of characters: a handful of ASCII units, which a mask of bits answers at once
// for each unit of a string; other members are looked for one by one.
class CharacterSet
{
public:
    explicit CharacterSet(const QString &characters)
        : m_characters(characters)
    {
        for (const QChar member : characters) {
            if (member.unicode() < 128)
                m_mask[member.unicode() >> 6] |= uint64_t(1) << (member.unicode() & 63);
            else
                m_onlyASCII = false;
        }
    }

    bool contains(QChar unit) const
    {
        if (unit.unicode() < 128)
            return (m_mask[unit.unicode() >> 6] >> (unit.unicode() & 63) & 1) != 0;
        return !m_onlyASCII && m_characters.contains(unit);
    }

private:
    const QString &m_characters;
    uint64_t m_mask[2] = {0, 0};
    bool m_onlyASCII = true;
};

// Appends string with one backslash before every unit of the set, the runs between them whole.
template<class Text>
void appendEscaping(Text &out, QStringView string, const CharacterSet &set)
{
    qsizetype runStart = 0;
    for (qsizetype index = 0; index < string.size(); ++index) {
        if (!set.contains(string[index]))
            continue;
        out.append(string.sliced(runStart, index - runStart));
        out.append(u'\\');
        runStart = index;
    }
    out.append(string.sliced(runStart));
}

} // namespace

QString NFSStringByEscapingCharacters(const QString &string, const QString &characters)
{
    if (string.isNull() || characters.isNull())
        return QString();
    const CharacterSet set(characters);
    // Most paths hold none of the characters and are shared as they are.
    if (std::none_of(string.cbegin(), string.cend(), [&set](QChar unit) { return set.contains(unit); }))
        return string;
    QString escaped;
    escaped.reserve(string.size() + 8);
    appendEscaping(escaped, string, set);
    return escaped;
}

// The text of an exports line, gathered in one buffer and made a string at its size at the end:
// a long exports file writes a line for every share, and most lines fit the buffer on the stack.
// Every piece is copied in place, without a call, once the room is there.
class NFSExport::LineText
{
public:
    LineText() = default;
    LineText(const LineText &) = delete;
    LineText &operator=(const LineText &) = delete;

    // Inline at every place, so that the literals are copied as the few words they are.
    Q_ALWAYS_INLINE void append(const char16_t *units, qsizetype count)
    {
        reserveMore(count);
        std::memcpy(m_data + m_size, units, size_t(count) * sizeof(char16_t));
        m_size += count;
    }
    void append(QStringView text) { append(text.utf16(), text.size()); }
    // A literal, whose length is known here.
    template<size_t Size>
    Q_ALWAYS_INLINE void append(const char16_t (&literal)[Size])
    {
        append(literal, qsizetype(Size - 1));
    }
    void append(char16_t unit)
    {
        reserveMore(1);
        m_data[m_size++] = unit;
    }
    // Appends the decimal text of a number, as QString::number writes it.
    void appendDecimal(int32_t number)
    {
        char16_t text[11];
        char16_t *const end = text + std::size(text);
        char16_t *digits = end;
        // Through an unsigned value, so that the smallest number has its digits too.
        uint32_t magnitude = number < 0 ? 0u - uint32_t(number) : uint32_t(number);
        do {
            *--digits = char16_t(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (number < 0)
            *--digits = u'-';
        append(digits, end - digits);
    }
    // Appends what write puts into room for at most maximum units; write answers how many.
    template<class Writer>
    void appendWritten(qsizetype maximum, Writer write)
    {
        reserveMore(maximum);
        m_size += write(m_data + m_size);
    }
    // The string with a backslash before every unit that the scanner would not take as it is;
    // the units that need none are passed over several at a time (Utf16Search).
    void appendEscapingForExportsFile(QStringView string)
    {
        qsizetype runStart = 0;
        for (qsizetype index = 0;; ++index) {
            index += Utf16Search::indexOfUnitBelowOr(string.sliced(index), u'(', u'\\', u'\\');
            if (index >= string.size())
                break;
            if (!isEscapedInExportsFile(string[index].unicode()))
                continue;
            append(string.sliced(runStart, index - runStart));
            append(u'\\');
            runStart = index;
        }
        append(string.sliced(runStart));
    }
    QString toString() const { return QString(reinterpret_cast<const QChar *>(m_data), m_size); }

private:
    void reserveMore(qsizetype count)
    {
        if (m_size + count > m_capacity) [[unlikely]]
            grow(m_size + count);
    }
    void grow(qsizetype needed)
    {
        const qsizetype capacity = std::max(needed, 2 * m_capacity);
        auto larger = std::make_unique_for_overwrite<char16_t[]>(size_t(capacity));
        std::memcpy(larger.get(), m_data, size_t(m_size) * sizeof(char16_t));
        m_heap = std::move(larger);
        m_data = m_heap.get();
        m_capacity = capacity;
    }

    static constexpr qsizetype InlineCapacity = 256;
    char16_t m_inline[InlineCapacity];
    std::unique_ptr<char16_t[]> m_heap;
    char16_t *m_data = m_inline;
    qsizetype m_size = 0;
    qsizetype m_capacity = InlineCapacity;
};

namespace {

// The supported mechanisms' names, each one text that every list naming it shares.
const std::array<QString, 4> &supportedMechanismNames()
{
    static const std::array<QString, 4> names
        = {QStringLiteral("sys"), QStringLiteral("krb5"), QStringLiteral("krb5i"), QStringLiteral("krb5p")};
    return names;
}

// The supported name equal to name, or none.
const QString *supportedMechanismNamed(QStringView name)
{
    for (const QString &known : supportedMechanismNames()) {
        if (known == name)
            return &known;
    }
    return nullptr;
}

// The list of a share that names no mechanism of its own, shared by all of them.
const QStringList &defaultSecurityMechanisms()
{
    static const QStringList mechanisms{supportedMechanismNames()[0]};
    return mechanisms;
}

} // namespace

NFSExport::NFSExport(BlankTag) { }

template<class T>
struct NFSExport::BlankAllocator
{
    using value_type = T;
    BlankAllocator() = default;
    template<class U>
    BlankAllocator(const BlankAllocator<U> &) { }
    T *allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T *pointer, std::size_t count) { std::allocator<T>().deallocate(pointer, count); }
    // The blank constructor is not public; the allocator of the shared count reaches it.
    void construct(NFSExport *share) { ::new (static_cast<void *>(share)) NFSExport(Blank); }
    void destroy(NFSExport *share) { share->~NFSExport(); }
    template<class U>
    bool operator==(const BlankAllocator<U> &) const { return true; }
};

std::shared_ptr<NFSExport> NFSExport::makeBlank()
{
    return std::allocate_shared<NFSExport>(BlankAllocator<NFSExport>());
}

NFSExport::NFSExport()
    : NFSExport(Blank)
{
    prepareEmptyObject();
    setExportPath(QStringLiteral("/Users"));
    m_isReadOnly = true;
    setupPrivacyApprovalMonitoring();
}

NFSExport::~NFSExport()
{
    if (m_privacyObservation)
        privacyApprovalChanges().leave(m_privacyObservation);
}

void NFSExport::prepareEmptyObject()
{
    const SilentStores silently(*this);
    m_allowsMountToAllDirs = false;
    m_accessMapping = NoMapping;
    m_blocksGroupMapping = false;
    m_isReadOnly = false;
    m_enforces32BitCookies = false;
    m_enforcesNameMangling = false;
    m_isOfflineExport = false;
    m_exportPath = QString();
    m_exportSubPaths.setList({});
    m_mappedIdentities.setList({});
    m_securityMechanisms.setList(defaultSecurityMechanisms());
    m_enforcedMountPath.reset();
    m_enforcedUUID = Uuid();
    m_clientList.setList({});
    m_clientNetAddress.reset();
    m_clientNetMask.reset();
    m_sourceLineNumber = NoSourceLine;
}

const QSet<QString> &NFSExport::setOfSupportedSecurityMechanisms()
{
    static const QSet<QString> mechanisms(supportedMechanismNames().cbegin(), supportedMechanismNames().cend());
    return mechanisms;
}

bool NFSExport::isSupportedSecurityMechanism(QStringView name)
{
    return supportedMechanismNamed(name) != nullptr;
}

bool NFSExport::isKnownNetGroupName(const QString &name)
{
    return !name.isEmpty() && NameServiceDatabase::shared().isKnownNetgroup(name);
}

const ObservableObject::KeyDependencies &NFSExport::keyDependencies() const
{
    static const KeyDependencies dependencies(ObservableObject::keyDependencies(),
        {
            {ModificationMarkerKey,
                QStringList{QStringLiteral("exportPath"), QStringLiteral("exportSubPaths")} + optionKeys()},
            {QStringLiteral("optionString"), optionKeys()},
            // The presets of the share editor.
            {QStringLiteral("predefinedAccessMapping"),
                {QStringLiteral("accessMapping"), QStringLiteral("mappedIdentities")}},
            {QStringLiteral("predefinedUserMapping"), {QStringLiteral("accessMapping")}},
            {QStringLiteral("predefinedGroupMapping"),
                {QStringLiteral("mappedIdentities"), QStringLiteral("blocksGroupMapping")}},
            // The getter answers 1 for a network address alone, so the address is a dependency too.
            {QStringLiteral("predefinedClientAccess"),
                {QStringLiteral("clientList"), QStringLiteral("clientNetAddress")}},
            {QStringLiteral("predefinedSubPathsMode"),
                {QStringLiteral("exportSubPaths"), QStringLiteral("allowsMountToAllDirs")}},
            {QStringLiteral("minimumSecurity"), {QStringLiteral("securityMechanisms")}},
            {QStringLiteral("specifiesAccessNetMask"), {QStringLiteral("clientNetMask")}},
            {QStringLiteral("specifiesEnforcedMountPath"), {QStringLiteral("enforcedMountPath")}},
            {QStringLiteral("specifiesEnforcedUUID"), {QStringLiteral("enforcedUUID")}},
            {QStringLiteral("mappedUserIdentity"), {QStringLiteral("mappedIdentities")}},
            {QStringLiteral("mappedGroupIdentities"), {QStringLiteral("mappedIdentities")}},
            {QStringLiteral("supportsSystemSecurity"), {QStringLiteral("securityMechanisms")}},
            {QStringLiteral("supportsKerberosSecurity"), {QStringLiteral("securityMechanisms")}},
            {QStringLiteral("supportsKerberosIntegritySecurity"), {QStringLiteral("securityMechanisms")}},
            {QStringLiteral("supportsKerberosPrivacySecurity"), {QStringLiteral("securityMechanisms")}},
            {QStringLiteral("specifiesMappedUser"), {QStringLiteral("mappedIdentities")}},
            {QStringLiteral("specifiesMappedGroup"),
                {QStringLiteral("mappedIdentities"), QStringLiteral("blocksGroupMapping")}},
            {QStringLiteral("specifiesClientList"), {QStringLiteral("clientList")}},
        });
    return dependencies;
}

// Reading the exports file.

std::shared_ptr<NFSExport> NFSExport::initFromExportsLine(QStringView line, uint64_t number)
{
    if (line.isEmpty())
        return nullptr;
    // Blank lines and comments, which the scanner passes over without a word, get no share: a
    // long file has many of them. The first path element is looked at as the scanner reads it.
    {
        NFSExportsLineScanner scanner(line);
        scanner.skipWhiteSpace();
        if (scanner.isAtEnd() || scanner.isPathBeginningWith(u'#'))
            return nullptr;
    }
    // The base object's state, not a new share's: "-ro" and the path come only from the line.
    // A blank share is the empty state but for its security list (no observer knows it yet).
    std::shared_ptr<NFSExport> share = makeBlank();
    share->m_securityMechanisms.setList(defaultSecurityMechanisms());
    if (!share->runScannerOnLine(line))
        return nullptr;
    share->m_sourceLineNumber = number;
    share->setupPrivacyApprovalMonitoring();
    return share;
}

namespace {

std::nullopt_t failReadingExportsFile(const QString &path, qint64 code, const char *description, Error *error)
{
    setError(error, Error(Error::CocoaDomain, code,
                          {{Error::LocalizedDescriptionKey, StringTable::localizedString(description).arg(path)},
                           {Error::FilePathKey, path}}));
    return std::nullopt;
}

} // namespace

std::optional<QList<NFSExport::ExportsFileEntry>> NFSExport::polymorphicContentsOfExportsFileAtPath(const QString &path,
                                                                                                 Error *error)
{
    const std::optional<QByteArray> data = dataOfExportsFileAtPath(path, error);
    if (!data)
        return std::nullopt;
    return polymorphicContentsOfExportsFileData(*data, path, error);
}

std::optional<QByteArray> NFSExport::dataOfExportsFileAtPath(const QString &path, Error *error)
{
    QFile file(SystemLayout::path(path));
    if (!file.open(QIODevice::ReadOnly)) {
        if (!file.exists())
            return failReadingExportsFile(path, Error::FileReadNoSuchFileError, "The file '%1' does not exist.", error);
        if (file.error() == QFileDevice::PermissionsError)
            return failReadingExportsFile(path, Error::FileReadNoPermissionError,
                                          "The file '%1' could not be read because you do not have "
                                          "permission to read it.",
                                          error);
        return failReadingExportsFile(path, Error::FileReadUnknownError, "The file '%1' could not be read.", error);
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return failReadingExportsFile(path, Error::FileReadUnknownError, "The file '%1' could not be read.", error);
    return data;
}

std::optional<QList<NFSExport::ExportsFileEntry>> NFSExport::polymorphicContentsOfExportsFileData(const QByteArray &data,
                                                                                               const QString &path,
                                                                                               Error *error)
{
    std::optional<QList<ExportsFileEntry>> contents = polymorphicContentsOfExportsData(data);
    if (!contents)
        return failReadingExportsFile(path, Error::FileReadInapplicableStringEncodingError,
                                      "The file '%1' could not be read because it is not valid UTF-8 text.", error);
    return contents;
}

std::optional<QList<NFSExport::ExportsFileEntry>> NFSExport::polymorphicContentsOfExportsData(const QByteArray &data)
{
    // A byte-order mark stays part of the first line, so that line is kept exactly as it is.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder(data);
    if (decoder.hasError())
        return std::nullopt;

    // Every share asks where its folder lies: one pass looks up each folder and device once.
    const QRVFileSystemLookupPass lookups;
    QList<ExportsFileEntry> contents;
    // The lines are scanned where they stand; only those that hold no share are copied.
    const QStringView all(text);
    // Line feeds are single bytes in UTF-8, counted where the library finds them fastest.
    qsizetype lineCount = 1;
    for (const char *at = data.constData(), *const end = at + data.size();
         (at = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)))) != nullptr; ++at)
        ++lineCount;
    contents.reserve(lineCount);
    QRVFileSystemLookupPass::expectLocations(contents.capacity());
    // In a file of ASCII text, as most are, every byte is one unit, so the line feeds are found
    // in the bytes; other text is searched for them unit by unit.
    const bool isASCII = text.size() == data.size();
    const auto lineEnd = [&](qsizetype start) -> qsizetype {
        if (!isASCII)
            return all.indexOf(u'\n', start);
        const void *const found = std::memchr(data.constData() + start, '\n', size_t(data.size() - start));
        return found ? static_cast<const char *>(found) - data.constData() : -1;
    };
    uint64_t number = 0;
    for (qsizetype start = 0;; ++number) {
        const qsizetype end = lineEnd(start);
        const QStringView line = all.sliced(start, (end < 0 ? all.size() : end) - start);
        if (std::shared_ptr<NFSExport> share = initFromExportsLine(line, number))
            contents.append(std::move(share));
        else
            contents.append(line.toString());
        if (end < 0)
            break;
        start = end + 1;
    }
    return contents;
}

std::optional<QList<std::shared_ptr<NFSExport>>> NFSExport::unverifiedLocalExports()
{
    const auto contents = polymorphicContentsOfExportsFileAtPath(ExportsFilePath);
    if (!contents)
        return std::nullopt;
    QList<std::shared_ptr<NFSExport>> shares;
    for (const ExportsFileEntry &entry : *contents) {
        if (const auto *share = std::get_if<std::shared_ptr<NFSExport>>(&entry))
            shares.append(*share);
    }
    return shares;
}

bool NFSExport::runScannerOnLine(QStringView line)
{
    if (line.isEmpty())
        return false;
    const SilentStores silently(*this);
    NFSExportsLineScanner scanner(line);
    return scanLine(scanner);
}

bool NFSExport::scanLine(NFSExportsLineScanner &scanner)
{
    QString path;
    if (!scanner.getPath(&path) || path.startsWith(u'#'))
        return false;
    if (!path.startsWith(u'/'))
        return reject("%1: '%2' is not a valid export path.", path);
    storeExportPath(path);

    // The element after the paths is looked at before it is read, so that the first option or
    // client is not copied as a path first.
    for (;;) {
        scanner.skipWhiteSpace();
        if (scanner.isAtEnd())
            return true;
        if (!scanner.isPathBeginningWith(u'/'))
            break;
        QString subPath;
        scanner.getPath(&subPath);
        m_exportSubPaths.append(subPath);
    }

    bool hasSecurityList = false;
    while (!scanner.isAtEnd()) {
        QStringView token;
        if (!scanner.getToken(&token))
            return true;
        if (!scanToken(scanner, token, &hasSecurityList))
            return false;
    }
    return true;
}

namespace {

// Whether a token is the option name: the lengths first, then the units, all inline, as every
// option of a long file is compared with most names.
template<qsizetype Size>
bool isOption(QStringView token, const char16_t (&name)[Size])
{
    return token.size() == Size - 1 && std::memcmp(token.utf16(), name, (Size - 1) * sizeof(char16_t)) == 0;
}

} // namespace

bool NFSExport::scanToken(NFSExportsLineScanner &scanner, QStringView token, bool *hasSecurityList)
{
    // Every option begins with "-"; anything else is a client, as most tokens of a long file are.
    if (!token.startsWith(u'-')) {
        if (m_clientNetAddress)
            return reject("%1: you cannot specify the client '%2' and a network at the same time.", token.toString());
        m_clientList.append(NFSClient::clientWithSpecifier(token.toString()));
        return true;
    }
    if (isOption(token, u"-maproot=") || isOption(token, u"-r=")) {
        if (m_accessMapping == AllUsersMapping)
            return reject("%1: contradicting credential mapping. All users are already mapped which includes root.");
        if (m_accessMapping == RootMapping)
            return reject("%1: you cannot specify multiple credential mappings for root.");
        m_accessMapping = RootMapping;
        return scanMappingsList(scanner);
    }
    if (isOption(token, u"-mapall=")) {
        if (m_accessMapping == RootMapping)
            return reject("%1: contradicting credential mapping. The root user is mapped already.");
        if (m_accessMapping == AllUsersMapping)
            return reject("%1: you cannot specify multiple credential mappings for all users.");
        m_accessMapping = AllUsersMapping;
        return scanMappingsList(scanner);
    }
    if (isOption(token, u"-sec=")) {
        if (*hasSecurityList)
            return reject("%1: you cannot specify different lists of security mechanisms.");
        *hasSecurityList = true;
        return scanMechanismsList(scanner);
    }
    if (isOption(token, u"-fspath=")) {
        if (m_enforcedMountPath)
            return reject("%1: you cannot specify multiple file system paths.");
        QString path;
        const bool hasPath = scanner.getPath(&path);
        if (!hasPath || !path.startsWith(u'/'))
            return reject("%1: could not interpret fspath parameter '%2'.", hasPath ? path : NullText);
        m_enforcedMountPath = path;
        return true;
    }
    if (isOption(token, u"-fsuuid=")) {
        if (m_enforcedUUID.isValid())
            return reject("%1: you cannot specify multiple file system UUIDs.");
        QStringView value;
        if (!scanner.getToken(&value))
            return reject("%1: could not interpret fsuuid parameter '%2'.", NullText);
        // A value that is no UUID is dropped; the line still counts.
        m_enforcedUUID = Uuid::fromString(value);
        return true;
    }
    if (isOption(token, u"-network") || isOption(token, u"-network="))
        return scanNetworkValue(scanner, false);
    if (isOption(token, u"-mask") || isOption(token, u"-mask="))
        return scanNetworkValue(scanner, true);

    if (isOption(token, u"-alldirs"))
        m_allowsMountToAllDirs = true;
    else if (isOption(token, u"-ro") || isOption(token, u"-o"))
        m_isReadOnly = true;
    else if (isOption(token, u"-32bitclients"))
        m_enforces32BitCookies = true;
    else if (isOption(token, u"-manglednames"))
        m_enforcesNameMangling = true;
    else if (isOption(token, u"-offline"))
        m_isOfflineExport = true;
    else
        return reject("%1: the option '%2' is unknown.", token.toString());
    return true;
}

bool NFSExport::scanNetworkValue(NFSExportsLineScanner &scanner, bool isMask)
{
    std::optional<QRVIPv4Address> &field = isMask ? m_clientNetMask : m_clientNetAddress;
    if (field)
        return reject(isMask ? "%1: You cannot specify multiple network masks."
                             : "%1: You cannot specify multiple network addresses.");
    if (!m_clientList.isEmpty())
        return reject("%1: you cannot specify clients and a network at the same time.");
    QStringView value;
    if (!scanner.getToken(&value))
        return reject(isMask ? "%1: line ended before network mask was specified."
                             : "%1: line ended before network address was specified.");
    // The lines of a long file name a few networks and masks over and over: the last few texts
    // that read as addresses are answered again without the C library's parsers. Network names
    // are looked up every time, as the networks database may change.
    struct KnownAddress
    {
        QString text;
        QRVIPv4Address address;
    };
    thread_local std::array<KnownAddress, 4> knownAddresses;
    thread_local size_t nextKnownAddress = 0;
    std::optional<QRVIPv4Address> address;
    for (const KnownAddress &known : knownAddresses) {
        if (!known.text.isNull() && value == known.text) {
            address = known.address;
            break;
        }
    }
    if (!address) {
        address = QRVIPv4Address::initAsNetworkAddressWithString(value);
        if (address) {
            knownAddresses[nextKnownAddress] = {value.toString(), *address};
            nextKnownAddress = (nextKnownAddress + 1) % knownAddresses.size();
        }
    }
    if (!address)
        address = QRVIPv4Address::networkAddressWithKnownName(value.toString());
    if (!address)
        return reject(isMask ? "%1: '%2' does not specify a valid IPv4 network mask."
                             : "%1: '%2' does not specify a valid IPv4 network address.",
            value.toString());
    field = address;
    return true;
}

namespace {

// A mapping-list element that names its account by number: digits and "-" only. Such an element
// always gives the same identity, without asking the account databases.
bool isNumericIdentitySpecifier(QStringView specifier)
{
    return !specifier.isEmpty() && std::all_of(specifier.cbegin(), specifier.cend(), [](QChar unit) {
        return unit == u'-' || (unit >= u'0' && unit <= u'9');
    });
}

} // namespace

bool NFSExport::scanMappingsList(NFSExportsLineScanner &scanner)
{
    NFSExportsLineScanner::ColonSeparatedList elements;
    if (!scanner.getColonSeparatedList(&elements))
        return reject("%1: unexpected end of line while reading credential mapping.");
    // The lines of a long file map to a few lists of numbers over and over: the last few such
    // lists read are shared with the lines that write the same text (a share copies its list
    // before it changes it). Names are looked up every time, as accounts may come and go.
    struct KnownList
    {
        QString text;
        QList<QRVIdentity> identities;
        bool blocksGroupMapping = false;
    };
    thread_local std::array<KnownList, 4> knownLists;
    thread_local size_t nextKnownList = 0;
    const QStringView text(elements.first().data(), elements.last().data() + elements.last().size());
    // What an earlier option of the line mapped stays in front; only a list of its own is shared.
    const bool isFirstList = m_mappedIdentities.isEmpty();
    if (isFirstList) {
        for (const KnownList &known : knownLists) {
            if (!known.text.isNull() && text == known.text) {
                m_mappedIdentities.setList(known.identities);
                if (known.blocksGroupMapping)
                    m_blocksGroupMapping = true;
                return true;
            }
        }
    }
    const std::optional<QRVIdentity> user = identityForSpecifier(elements.first(), true);
    if (!user)
        return reject("%1: '%2' does not specify a known user account.", elements.first().toString());
    // The identities are gathered in one list that is stored at once (a line is read silently),
    // also when a group stops the line.
    QList<QRVIdentity> identities = m_mappedIdentities.list();
    identities.reserve(identities.size() + elements.size());
    identities.append(*user);
    bool isNumeric = isNumericIdentitySpecifier(elements.first());
    bool blocksGroupMapping = false;
    for (qsizetype index = 1; index < elements.size(); ++index) {
        // "user:" maps the user without any groups.
        if (index == elements.size() - 1 && elements[index].isEmpty()) {
            m_blocksGroupMapping = true;
            blocksGroupMapping = true;
            continue;
        }
        const std::optional<QRVIdentity> group = identityForSpecifier(elements[index], false);
        if (!group) {
            m_mappedIdentities.setList(identities);
            return reject("%1: '%2' does not specify a known group account.", elements[index].toString());
        }
        identities.append(*group);
        isNumeric = isNumeric && isNumericIdentitySpecifier(elements[index]);
    }
    m_mappedIdentities.setList(identities);
    if (isFirstList && isNumeric) {
        knownLists[nextKnownList] = {text.toString(), identities, blocksGroupMapping};
        nextKnownList = (nextKnownList + 1) % knownLists.size();
    }
    return true;
}

bool NFSExport::scanMechanismsList(NFSExportsLineScanner &scanner)
{
    NFSExportsLineScanner::ColonSeparatedList elements;
    if (!scanner.getColonSeparatedList(&elements))
        return reject("%1: unexpected end of line while reading list of security mechanisms.");
    // The lines of a long file name a few lists over and over: the last few lists read are shared
    // with the lines that write the same text (a share copies its list before it changes it).
    struct KnownList
    {
        QString text;
        QStringList mechanisms;
    };
    thread_local std::array<KnownList, 4> knownLists;
    thread_local size_t nextKnownList = 0;
    const QStringView text(elements.first().data(), elements.last().data() + elements.last().size());
    for (const KnownList &known : knownLists) {
        if (!known.text.isNull() && text == known.text) {
            m_securityMechanisms.setList(known.mechanisms);
            return true;
        }
    }
    // The list replaces the default "sys"; it is gathered and stored at once (a line is read
    // silently), also when a name stops the line.
    QStringList mechanisms;
    mechanisms.reserve(elements.size());
    for (const QStringView mechanism : std::as_const(elements)) {
        // The supported names themselves go into the list, so that it shares their text.
        const QString *known = supportedMechanismNamed(mechanism);
        if (!known) {
            m_securityMechanisms.setList(mechanisms);
            return reject("%1: security mechanism '%2' is unknown.", mechanism.toString());
        }
        mechanisms.append(*known);
    }
    m_securityMechanisms.setList(mechanisms);
    knownLists[nextKnownList] = {text.toString(), mechanisms};
    nextKnownList = (nextKnownList + 1) % knownLists.size();
    return true;
}

std::optional<QRVIdentity> NFSExport::identityForSpecifier(QStringView specifier, bool expectingUser)
{
    if (specifier.isEmpty())
        return std::nullopt;
    std::optional<uint32_t> id;
    if (isNumericIdentitySpecifier(specifier)) {
        // Taken as an unsigned 32-bit ID, as the server reads it: "-2" is 4294967294.
        id = uint32_t(leadingIntegerValue(specifier));
    } else if (expectingUser) {
        if (const auto entry = NameServiceDatabase::shared().userWithName(specifier.toString()))
            id = entry->uid;
    } else if (const auto entry = NameServiceDatabase::shared().groupWithName(specifier.toString())) {
        id = entry->gid;
    }
    if (!id)
        return std::nullopt;
    if (expectingUser) {
        if (const auto user = QRVUserIdentity::userIdentityWithPosixUID(*id))
            return QRVIdentity(*user);
        return std::nullopt;
    }
    if (const auto group = QRVGroupIdentity::groupIdentityWithPosixGID(*id))
        return QRVIdentity(*group);
    return std::nullopt;
}

// Writing a line.

QString NFSExport::exportsLine() const
{
    LineText line;
    line.appendEscapingForExportsFile(m_exportPath);
    for (const QString &subPath : m_exportSubPaths) {
        line.append(u' ');
        line.appendEscapingForExportsFile(subPath);
    }
    appendOptions(line);
    return line.toString();
}

QString NFSExport::optionString() const
{
    LineText options;
    appendOptions(options);
    return options.toString();
}

void NFSExport::appendOptions(LineText &options) const
{
    if (m_allowsMountToAllDirs)
        options.append(u" -alldirs");
    if (m_accessMapping != NoMapping) {
        options.append(m_accessMapping == RootMapping ? u" -maproot=" : u" -mapall=");
        bool first = true;
        for (const QRVIdentity &identity : m_mappedIdentities) {
            if (!identity.isUserIdentity() && !identity.isGroupIdentity())
                continue;
            if (!first)
                options.append(u':');
            options.appendDecimal(identity.posixIdentification());
            first = false;
        }
        if (m_blocksGroupMapping)
            options.append(u':');
    }
    if (m_isReadOnly)
        options.append(u" -ro");
    if (m_enforces32BitCookies)
        options.append(u" -32bitclients");
    if (m_enforcesNameMangling)
        options.append(u" -manglednames");
    if (!m_securityMechanisms.isEmpty()
        && !(m_securityMechanisms.size() == 1 && m_securityMechanisms.first() == QLatin1String("sys"))) {
        options.append(u" -sec=");
        bool first = true;
        for (const QString &mechanism : m_securityMechanisms) {
            if (!first)
                options.append(u':');
            options.append(mechanism);
            first = false;
        }
    }
    if (m_isOfflineExport)
        options.append(u" -offline");
    if (m_enforcedMountPath && !m_enforcedMountPath->isEmpty()) {
        options.append(u" -fspath=");
        options.appendEscapingForExportsFile(*m_enforcedMountPath);
    }
    if (m_enforcedUUID.isValid()) {
        options.append(u" -fsuuid=");
        options.appendWritten(
            Uuid::UUIDStringLength, [this](char16_t *out) { return m_enforcedUUID.writeUUIDString(out); });
    }
    if (!m_clientList.isEmpty()) {
        for (const std::shared_ptr<NFSClient> &client : m_clientList) {
            options.append(u' ');
            if (client)
                options.append(client->specifier());
        }
        return;
    }
    if (m_clientNetAddress) {
        options.append(u" -network ");
        options.appendWritten(QRVIPv4Address::MaximumStringLength,
            [this](char16_t *out) { return m_clientNetAddress->writeString(out); });
    }
    if (m_clientNetMask) {
        options.append(u" -mask ");
        options.appendWritten(QRVIPv4Address::MaximumStringLength,
            [this](char16_t *out) { return m_clientNetMask->writeString(out); });
    }
}

// The text checks that keep outside text out of the option part of a line.

bool NFSExport::isPathWritableToExportsFile(const QString &path, qint64 errorCode, Error *error)
{
    // A share is validated and then checked for the file: each of its paths is asked about twice.
    // The last few texts found clean are kept; a kept copy shares its units with the text it was
    // made from, so that text cannot have changed in place since (raw data owns no units, and is
    // looked at again).
    constexpr int KeptTexts = 4;
    thread_local std::array<QString, KeptTexts> clean;
    thread_local int nextKept = 0;
    const bool owned = path.data_ptr().isMutable();
    if (owned) {
        for (const QString &kept : clean) {
            if (kept.constData() == path.constData() && kept.size() == path.size())
                return true;
        }
    }
    // The control characters are the units below U+0020 and U+007F.
    if (Utf16Search::indexOfUnitBelowOr(path, u' ', u'\x7F', u'\x7F') == path.size()) {
        if (owned) {
            clean[nextKept] = path;
            nextKept = (nextKept + 1) % KeptTexts;
        }
        return true;
    }
    setError(error,
        QRVTarnwickError::make(errorCode,
            "The specified path contains a control character, which the exports file cannot hold.",
            errorCode == 201 ? "The specified path is invalid." : "The specified mount point is invalid.",
            "Please remove the control characters from the path."));
    return false;
}

bool NFSExport::isValidRegardingExportsFileTextGetError(Error *error) const
{
    if (!isPathWritableToExportsFile(m_exportPath, 201, error))
        return false;
    for (const QString &subPath : m_exportSubPaths) {
        if (!isPathWritableToExportsFile(subPath, 202, error))
            return false;
    }
    if (m_enforcedMountPath && !isPathWritableToExportsFile(*m_enforcedMountPath, 201, error))
        return false;
    for (const std::shared_ptr<NFSClient> &client : m_clientList) {
        if (client && !NFSClient::isSpecifierWritableToExportsFile(client->specifier(), error))
            return false;
    }
    return true;
}

// Equality and description.

bool NFSExport::isEqual(const NFSExport *other) const
{
    if (!other || typeid(*other) != typeid(*this))
        return false;
    if (other == this)
        return true;
    const auto asSet = [](const QStringList &list) { return QSet<QString>(list.cbegin(), list.cend()); };
    return m_exportPath == other->m_exportPath && m_allowsMountToAllDirs == other->m_allowsMountToAllDirs
        && m_accessMapping == other->m_accessMapping && m_blocksGroupMapping == other->m_blocksGroupMapping
        && m_isReadOnly == other->m_isReadOnly && m_enforces32BitCookies == other->m_enforces32BitCookies
        && m_enforcesNameMangling == other->m_enforcesNameMangling
        && m_securityMechanisms.list() == other->m_securityMechanisms.list()
        && m_isOfflineExport == other->m_isOfflineExport && m_enforcedMountPath == other->m_enforcedMountPath
        && m_enforcedUUID == other->m_enforcedUUID && m_clientNetAddress == other->m_clientNetAddress
        && m_clientNetMask == other->m_clientNetMask
        && asSet(m_exportSubPaths) == asSet(other->m_exportSubPaths)
        // The user exactly and the groups in their order: compared as a set of numbers, user 0
        // with group 20 would equal user 20 with group 0, and the edit would be lost when the
        // file is regenerated.
        && m_mappedIdentities.list() == other->m_mappedIdentities.list()
        && asSet(clientListAsStrings()) == asSet(other->clientListAsStrings());
}

QString NFSExport::description() const
{
    QStringList identities;
    for (const QRVIdentity &identity : m_mappedIdentities)
        identities.append(identity.description());
    QStringList clients;
    for (const std::shared_ptr<NFSClient> &client : m_clientList)
        clients.append(client ? client->description() : NullText);
    const auto addressText
        = [](const std::optional<QRVIPv4Address> &address) { return address ? address->description() : NullText; };
    const auto flag = [](bool value) { return QString::number(int(value)); };
    return QStringLiteral("%1: export '%2' alldirs: %3 subpaths: %4\n")
               .arg(className(), m_exportPath, flag(m_allowsMountToAllDirs), listDescription(m_exportSubPaths))
        + QStringLiteral("mapping mode: %1 mapped: %2 without groups: %3\n")
              .arg(QString::number(m_accessMapping), listDescription(identities), flag(m_blocksGroupMapping))
        + QStringLiteral("read-only: %1 32-bit cookies: %2 name-mangling: %3 security: %4\n")
              .arg(flag(m_isReadOnly), flag(m_enforces32BitCookies), flag(m_enforcesNameMangling),
                  listDescription(m_securityMechanisms))
        + QStringLiteral("offline: %1 enforced fs-path: '%2' enforced fs-UUID: '%3' clients: %4\n")
              .arg(flag(m_isOfflineExport), optionalText(m_enforcedMountPath),
                  m_enforcedUUID.isValid() ? m_enforcedUUID.UUIDString() : NullText, listDescription(clients))
        + QStringLiteral("client network: %1 client netmask: %2 source line number: %3\n")
              .arg(addressText(m_clientNetAddress), addressText(m_clientNetMask), QString::number(m_sourceLineNumber));
}

// Key-value access.

QVariant NFSExport::valueForKey(const QString &key) const
{
    const auto optional = [](const auto &value) { return value ? QVariant::fromValue(*value) : QVariant(); };
    if (key == QLatin1String("allowsMountToAllDirs"))
        return m_allowsMountToAllDirs;
    if (key == QLatin1String("accessMapping"))
        return qint64(m_accessMapping);
    if (key == QLatin1String("blocksGroupMapping"))
        return m_blocksGroupMapping;
    if (key == QLatin1String("isReadOnly"))
        return m_isReadOnly;
    if (key == QLatin1String("enforces32BitCookies"))
        return m_enforces32BitCookies;
    if (key == QLatin1String("enforcesNameMangling"))
        return m_enforcesNameMangling;
    if (key == QLatin1String("isOfflineExport"))
        return m_isOfflineExport;
    if (key == QLatin1String("needsPrivacyApproval"))
        return m_needsPrivacyApproval;
    if (key == QLatin1String("exportPath"))
        return m_exportPath;
    if (key == QLatin1String("exportSubPaths"))
        return m_exportSubPaths.list();
    if (key == QLatin1String("mappedIdentities")) {
        QVariantList identities;
        for (const QRVIdentity &identity : m_mappedIdentities)
            identities.append(QVariant::fromValue(identity));
        return identities;
    }
    if (key == QLatin1String("securityMechanisms"))
        return m_securityMechanisms.list();
    if (key == QLatin1String("enforcedMountPath"))
        return optional(m_enforcedMountPath);
    if (key == QLatin1String("enforcedUUID"))
        return m_enforcedUUID.isValid() ? QVariant::fromValue(m_enforcedUUID) : QVariant();
    if (key == QLatin1String("clientList")) {
        QVariantList clients;
        for (const std::shared_ptr<NFSClient> &client : m_clientList)
            clients.append(QVariant::fromValue(client));
        return clients;
    }
    if (key == QLatin1String("clientNetAddress"))
        return optional(m_clientNetAddress);
    if (key == QLatin1String("clientNetMask"))
        return optional(m_clientNetMask);
    if (key == QLatin1String("sourceLineNumber"))
        return QVariant::fromValue<quint64>(m_sourceLineNumber);
    if (key == QLatin1String("optionString"))
        return optionString();
    if (key == ModificationMarkerKey)
        return modificationMarker();
    return {};
}

bool NFSExport::setValueForKey(const QVariant &value, const QString &key)
{
    static const QHash<QString, void (NFSExport::*)(bool)> flagSetters{
        {QStringLiteral("allowsMountToAllDirs"), &NFSExport::setAllowsMountToAllDirs},
        {QStringLiteral("blocksGroupMapping"), &NFSExport::setBlocksGroupMapping},
        {QStringLiteral("isReadOnly"), &NFSExport::setIsReadOnly},
        {QStringLiteral("enforces32BitCookies"), &NFSExport::setEnforces32BitCookies},
        {QStringLiteral("enforcesNameMangling"), &NFSExport::setEnforcesNameMangling},
        {QStringLiteral("isOfflineExport"), &NFSExport::setIsOfflineExport},
    };
    if (const auto setter = flagSetters.constFind(key); setter != flagSetters.cend()) {
        if (!PropertyList::isNumber(value))
            return false;
        (this->*setter.value())(value.toDouble() != 0);
        return true;
    }
    if (key == QLatin1String("accessMapping")) {
        if (!PropertyList::isNumber(value))
            return false;
        setAccessMapping(int8_t(integerValueOfNumber(value)));
        return true;
    }
    if (key == QLatin1String("exportPath") || key == QLatin1String("enforcedMountPath")) {
        const bool absent = !value.isValid() && key == QLatin1String("enforcedMountPath");
        if (!absent && !isString(value))
            return false;
        if (key == QLatin1String("exportPath"))
            setExportPath(value.toString());
        else
            setEnforcedMountPath(absent ? std::nullopt : std::optional<QString>(value.toString()));
        return true;
    }
    if (key == QLatin1String("exportSubPaths") || key == QLatin1String("securityMechanisms")) {
        if (!isList(value))
            return false;
        const QVariantList elements = value.toList();
        if (!std::all_of(elements.cbegin(), elements.cend(), isString))
            return false;
        (key == QLatin1String("exportSubPaths") ? m_exportSubPaths : m_securityMechanisms)
            .setList(value.toStringList());
        return true;
    }
    if (key == QLatin1String("mappedIdentities") || key == QLatin1String("clientList")) {
        if (value.typeId() != QMetaType::QVariantList)
            return false;
        QList<QRVIdentity> identities;
        QList<std::shared_ptr<NFSClient>> clients;
        for (const QVariant &element : value.toList()) {
            if (element.metaType() == QMetaType::fromType<QRVIdentity>())
                identities.append(element.value<QRVIdentity>());
            else if (element.metaType() == QMetaType::fromType<std::shared_ptr<NFSClient>>()
                && element.value<std::shared_ptr<NFSClient>>())
                clients.append(element.value<std::shared_ptr<NFSClient>>());
            else
                return false;
        }
        if (key == QLatin1String("mappedIdentities") ? !clients.isEmpty() : !identities.isEmpty())
            return false;
        if (key == QLatin1String("mappedIdentities"))
            setMappedIdentities(identities);
        else
            setClientList(clients);
        return true;
    }
    if (key == QLatin1String("enforcedUUID")) {
        if (value.isValid() && value.metaType() != QMetaType::fromType<Uuid>())
            return false;
        setEnforcedUUID(value.value<Uuid>());
        return true;
    }
    if (key == QLatin1String("clientNetAddress") || key == QLatin1String("clientNetMask")) {
        if (value.isValid() && value.metaType() != QMetaType::fromType<QRVIPv4Address>())
            return false;
        const std::optional<QRVIPv4Address> address
            = value.isValid() ? std::optional<QRVIPv4Address>(value.value<QRVIPv4Address>()) : std::nullopt;
        if (key == QLatin1String("clientNetAddress"))
            setClientNetAddress(address);
        else
            setClientNetMask(address);
        return true;
    }
    return false;
}

// Identities and clients as numbers and texts.

QList<int32_t> NFSExport::mappedIdentitiesAsNumbers() const
{
    QList<int32_t> numbers;
    for (const QRVIdentity &identity : m_mappedIdentities) {
        if (identity.isUserIdentity() || identity.isGroupIdentity())
            numbers.append(identity.posixIdentification());
    }
    return numbers;
}

QList<QRVIdentity> NFSExport::identitiesFromNumberList(const QVariantList &numbers)
{
    QList<QRVIdentity> identities;
    for (qsizetype index = 0; index < numbers.size(); ++index) {
        if (!PropertyList::isNumber(numbers[index]))
            continue;
        // Read as 32-bit values, so 4294967294 and -2 are both nobody.
        const auto id = uint32_t(integerValueOfNumber(numbers[index]));
        if (index == 0) {
            if (const auto user = QRVUserIdentity::userIdentityWithPosixUID(id))
                identities.append(*user);
        } else if (const auto group = QRVGroupIdentity::groupIdentityWithPosixGID(id)) {
            identities.append(*group);
        }
    }
    return identities;
}

QStringList NFSExport::clientListAsStrings() const
{
    QStringList specifiers;
    specifiers.reserve(m_clientList.size());
    for (const std::shared_ptr<NFSClient> &client : m_clientList)
        specifiers.append(client ? client->specifier() : QString());
    return specifiers;
}

// Property-list form.

QVariantMap NFSExport::propertyList() const
{
    QVariantList ids;
    for (int32_t id : mappedIdentitiesAsNumbers())
        ids.append(qint64(id));
    QVariantMap plist{
        {QStringLiteral("ExportPath"), m_exportPath.isNull() ? QStringLiteral("") : m_exportPath},
        {QStringLiteral("ExportSubPaths"), QVariant(m_exportSubPaths).toList()},
        {QStringLiteral("AllDirs"), m_allowsMountToAllDirs},
        {QStringLiteral("AccessMapping"), qint64(m_accessMapping)},
        {QStringLiteral("MappedIDs"), ids},
        {QStringLiteral("BlockGrouspMapping"), m_blocksGroupMapping},
        {QStringLiteral("ReadOnly"), m_isReadOnly},
        {QStringLiteral("32BitCookies"), m_enforces32BitCookies},
        {QStringLiteral("NameMangling"), m_enforcesNameMangling},
        {QStringLiteral("SecurityMechs"), QVariant(m_securityMechanisms).toList()},
        {QStringLiteral("Offline"), m_isOfflineExport},
        {QStringLiteral("Clients"), QVariant(clientListAsStrings()).toList()},
    };
    if (m_enforcedMountPath && !m_enforcedMountPath->isEmpty())
        plist.insert(QStringLiteral("FSMountPath"), *m_enforcedMountPath);
    if (m_enforcedUUID.isValid())
        plist.insert(QStringLiteral("DiskUUID"), m_enforcedUUID.UUIDString());
    if (m_clientNetAddress)
        plist.insert(QStringLiteral("NetAddress"), m_clientNetAddress->string());
    if (m_clientNetMask)
        plist.insert(QStringLiteral("NetMask"), m_clientNetMask->string());
    return plist;
}

std::shared_ptr<NFSExport> NFSExport::initFromPropertyList(const QVariant &plist)
{
    if (plist.typeId() != QMetaType::QVariantMap)
        return nullptr;
    auto share = std::make_shared<NFSExport>();
    share->readPropertyList(plist.toMap());
    share->setupPrivacyApprovalMonitoring();
    return share;
}

void NFSExport::readPropertyList(const QVariantMap &plist)
{
    const SilentStores silently(*this);
    const auto value = [&plist](const char *key) { return plist.value(QString::fromLatin1(key)); };
    const auto readFlag = [&](const char *key, bool *field) {
        const QVariant number = value(key);
        if (PropertyList::isNumber(number))
            *field = number.toDouble() != 0;
    };

    if (const QVariant path = value("ExportPath"); isString(path))
        m_exportPath = path.toString();
    if (const QVariant subPaths = value("ExportSubPaths"); isList(subPaths))
        m_exportSubPaths.setList(m_exportSubPaths.list() + stringsOf(subPaths));
    readFlag("AllDirs", &m_allowsMountToAllDirs);
    readFlag("BlockGrouspMapping", &m_blocksGroupMapping);
    readFlag("ReadOnly", &m_isReadOnly);
    readFlag("32BitCookies", &m_enforces32BitCookies);
    readFlag("NameMangling", &m_enforcesNameMangling);
    readFlag("Offline", &m_isOfflineExport);
    if (const QVariant mapping = value("AccessMapping"); PropertyList::isNumber(mapping))
        m_accessMapping = int8_t(integerValueOfNumber(mapping));
    if (const QVariant ids = value("MappedIDs"); isList(ids))
        m_mappedIdentities.setList(m_mappedIdentities.list() + identitiesFromNumberList(ids.toList()));
    if (const QVariant mechanisms = value("SecurityMechs"); isList(mechanisms))
        m_securityMechanisms.setList(stringsOf(mechanisms));
    if (const QVariant path = value("FSMountPath"); isString(path))
        m_enforcedMountPath = path.toString();
    if (const QVariant uuid = value("DiskUUID"); isString(uuid))
        m_enforcedUUID = Uuid::fromString(uuid.toString());
    if (const QVariant clients = value("Clients"); isList(clients)) {
        QList<std::shared_ptr<NFSClient>> list = m_clientList.list();
        for (const QString &specifier : stringsOf(clients))
            list.append(NFSClient::clientWithSpecifier(specifier));
        m_clientList.setList(list);
    }
    if (const QVariant address = value("NetAddress"); isString(address))
        m_clientNetAddress = QRVIPv4Address::initAsNetworkAddressWithString(address.toString());
    if (const QVariant mask = value("NetMask"); isString(mask))
        m_clientNetMask = QRVIPv4Address::initAsNetworkAddressWithString(mask.toString());
}

// Archive form.

QStringList NFSExport::archiveClassNames() const
{
    return QStringList{className()} + ArchivableObject::archiveClassNames();
}

QHash<QString, KeyedUnarchiver::Factory> NFSExport::archiveFactories()
{
    QHash<QString, KeyedUnarchiver::Factory> factories = QRVIdentity::archiveFactories();
    factories.insert(QStringLiteral("NFSExport"),
        [](KeyedUnarchiver &coder) -> ArchivableObjectPtr { return initWithCoder(coder); });
    factories.insert(QStringLiteral("NFSClient"),
        [](KeyedUnarchiver &coder) -> ArchivableObjectPtr { return NFSClient::initWithCoder(coder); });
    factories.insert(QStringLiteral("QRVIPv4Address"),
        [](KeyedUnarchiver &coder) -> ArchivableObjectPtr { return QRVIPv4Address::initWithCoder(coder); });
    return factories;
}

void NFSExport::encodeWithCoder(KeyedArchiver &coder) const
{
    const auto optionalObject = [](const auto &value) {
        return value ? ArchivableObject::toVariant(std::make_shared<std::decay_t<decltype(*value)>>(*value))
                     : QVariant();
    };
    QVariantList identities;
    for (const QRVIdentity &identity : m_mappedIdentities)
        identities.append(ArchivableObject::toVariant(std::make_shared<QRVIdentity>(identity)));

    coder.encodeObject(m_exportPath.isNull() ? QVariant() : QVariant(m_exportPath), QStringLiteral("ExportPath"));
    coder.encodeObject(QVariant(m_exportSubPaths.list()), QStringLiteral("ExportSubPaths"));
    coder.encodeBool(m_allowsMountToAllDirs, QStringLiteral("AllDirs"));
    coder.encodeInt32(m_accessMapping, QStringLiteral("AccessMapping"));
    coder.encodeObject(identities, QStringLiteral("MappedIDs"));
    // The key is spelled as every earlier version wrote it.
    coder.encodeBool(m_blocksGroupMapping, QStringLiteral("BlockGrouspMapping"));
    coder.encodeBool(m_isReadOnly, QStringLiteral("ReadOnly"));
    coder.encodeBool(m_enforces32BitCookies, QStringLiteral("32BitCookies"));
    coder.encodeBool(m_enforcesNameMangling, QStringLiteral("NameMangling"));
    coder.encodeObject(QVariant(m_securityMechanisms.list()), QStringLiteral("SecurityMechs"));
    coder.encodeBool(m_isOfflineExport, QStringLiteral("Offline"));
    coder.encodeObject(
        m_enforcedMountPath ? QVariant(*m_enforcedMountPath) : QVariant(), QStringLiteral("FSMountPath"));
    coder.encodeObject(
        m_enforcedUUID.isValid() ? QVariant::fromValue(m_enforcedUUID) : QVariant(), QStringLiteral("DiskUUID"));
    coder.encodeObject(ArchivableObject::toVariantList(m_clientList.list()), QStringLiteral("Clients"));
    coder.encodeObject(optionalObject(m_clientNetAddress), QStringLiteral("NetAddress"));
    coder.encodeObject(optionalObject(m_clientNetMask), QStringLiteral("NetMask"));
}

std::shared_ptr<NFSExport> NFSExport::initWithCoder(KeyedUnarchiver &coder)
{
    // From the base object's state, not a new share's: what the archive lacks stays unset.
    std::shared_ptr<NFSExport> share = makeBlank();
    // The path is taken as archived, not through the path setter.
    share->m_exportPath = coder.decodeString(QStringLiteral("ExportPath"));
    share->m_exportSubPaths.setList(coder.decodeArrayOfStrings(QStringLiteral("ExportSubPaths")));
    share->m_allowsMountToAllDirs = coder.decodeBool(QStringLiteral("AllDirs"));
    share->m_accessMapping = int8_t(coder.decodeInt32(QStringLiteral("AccessMapping")));
    if (!share->decodeMappedIdentities(coder)) {
        Log::defaultLog().error(
            QStringLiteral("%1: WARNING - could not process mapped identities for export path '%2' because at least "
                           "one specified user or group account is not present in this operating system. Removing "
                           "mapping.")
                .arg(share->className(), share->m_exportPath));
        share->m_mappedIdentities.setList({});
        share->m_accessMapping = NoMapping;
    }
    share->m_blocksGroupMapping = coder.decodeBool(QStringLiteral("BlockGrouspMapping"));
    share->m_isReadOnly = coder.decodeBool(QStringLiteral("ReadOnly"));
    share->m_enforces32BitCookies = coder.decodeBool(QStringLiteral("32BitCookies"));
    share->m_enforcesNameMangling
        = coder.containsValueForKey(QStringLiteral("NameMangling")) && coder.decodeBool(QStringLiteral("NameMangling"));

    // Older versions kept the security mechanisms as a set.
    const QVariant mechanisms = coder.decodeObject(QStringLiteral("SecurityMechs"));
    QVariantList mechanismList;
    if (mechanisms.metaType() == QMetaType::fromType<ArchivedSet>())
        mechanismList = mechanisms.value<ArchivedSet>().elements;
    else if (isList(mechanisms))
        mechanismList = mechanisms.toList();
    else if (mechanisms.isValid())
        coder.failForUnexpectedValue(QStringLiteral("SecurityMechs"));
    QStringList mechanismNames;
    for (const QVariant &mechanism : std::as_const(mechanismList)) {
        if (!isString(mechanism)) {
            coder.failForUnexpectedValue(QStringLiteral("SecurityMechs"));
            break;
        }
        mechanismNames.append(mechanism.toString());
    }
    share->m_securityMechanisms.setList(mechanismNames);

    share->m_isOfflineExport = coder.decodeBool(QStringLiteral("Offline"));
    const QVariant mountPath = coder.decodeObject(QStringLiteral("FSMountPath"));
    if (isString(mountPath))
        share->m_enforcedMountPath = mountPath.toString();
    else if (mountPath.isValid())
        coder.failForUnexpectedValue(QStringLiteral("FSMountPath"));
    // Older versions wrote the UUID as its text.
    const QVariant uuid = coder.decodeObject(QStringLiteral("DiskUUID"));
    if (isString(uuid))
        share->m_enforcedUUID = Uuid::fromString(uuid.toString());
    else if (uuid.metaType() == QMetaType::fromType<Uuid>())
        share->m_enforcedUUID = uuid.value<Uuid>();
    else if (uuid.isValid())
        coder.failForUnexpectedValue(QStringLiteral("DiskUUID"));

    share->m_clientList.setList(coder.decodeArrayOfObjectsOfClass<NFSClient>(QStringLiteral("Clients")));
    if (const auto address = coder.decodeObjectOfClass<QRVIPv4Address>(QStringLiteral("NetAddress")))
        share->m_clientNetAddress = *address;
    if (const auto mask = coder.decodeObjectOfClass<QRVIPv4Address>(QStringLiteral("NetMask")))
        share->m_clientNetMask = *mask;
    if (coder.hasFailed())
        return nullptr;
    share->m_sourceLineNumber = NoSourceLine;
    // The shares of one archive are judged in one lookup pass, as those of an exports file are:
    // their folders mostly lie side by side, and the mount tables are read once for all of them.
    coder.sharedForDecoding<QRVFileSystemLookupPass>();
    share->setupPrivacyApprovalMonitoring();
    return share;
}

bool NFSExport::decodeMappedIdentities(KeyedUnarchiver &coder)
{
    // An account this computer does not have makes the whole list fail; that, and a list holding
    // anything but identities, removes the mapping instead of failing the document.
    Error error;
    const QVariant decoded = coder.decodeObject(QStringLiteral("MappedIDs"), &error);
    if (!error.isNull() || (decoded.isValid() && !isList(decoded)))
        return false;
    const QVariantList elements = decoded.toList();
    const bool isOfOlderVersion
        = !elements.isEmpty() && ArchivableObject::cast<CollaborationIdentity>(elements.first());
    QList<QRVIdentity> identities;
    for (qsizetype index = 0; index < elements.size(); ++index) {
        if (const auto identity = ArchivableObject::cast<QRVIdentity>(elements[index])) {
            identities.append(*identity);
            continue;
        }
        if (!isOfOlderVersion || !ArchivableObject::cast<CollaborationIdentity>(elements[index]))
            return false;
        // The accounts of identities of older versions cannot be read here. Mapping remote users
        // to root would hand them root, so the replacement is the unprivileged account nobody.
        Log::defaultLog().error(QStringLiteral(
            "%1: WARNING - could not recreate mapped identity for export path '%2' to an account present "
            "in this operating system. Replacing it safely by nobody:nobody.")
                                    .arg(className(), m_exportPath));
        if (index == 0)
            identities.append(*QRVUserIdentity::userIdentityWithPosixUID(NobodyPosixID));
        else
            identities.append(*QRVGroupIdentity::groupIdentityWithPosixGID(NobodyPosixID));
    }
    m_mappedIdentities.setList(identities);
    return true;
}

// The export path and the privacy approval.

QString NFSExport::exportPathOnDataVolume(const QString &path, QString *resolvedLocation, dev_t *resolvedDevice)
{
    if (!isSystemAtLeast1015())
        return path;
    // A file system is mounted on an ancestor of the path its links lead to, so a path that
    // leads to itself always begins with its mount point. Only other paths need the volume
    // lookup.
    struct stat status {};
    bool isOwnLocation = false;
    const QString resolved = QRVFileSystemLookupPass::canonicalLocationOfSystemPath(path, &status, &isOwnLocation);
    if (resolved.isEmpty())
        return path;
    if (isOwnLocation) {
        if (resolvedLocation)
            *resolvedLocation = resolved;
        if (resolvedDevice)
            *resolvedDevice = status.st_dev;
        return path;
    }
    const std::optional<QRVActiveFileSystem> fileSystem
        = QRVActiveFileSystem::fileSystemAtCanonicalLocation(resolved, status.st_dev);
    const QString mountPoint = fileSystem ? fileSystem->mountPointPath() : QString();
    // The root volume, or a path the system could not place, is taken as given.
    if (mountPoint.size() < 2 || path.startsWith(mountPoint))
        return path;
    return PathUtilities::stringByAppendingPathComponent(mountPoint, path);
}

void NFSExport::storeExportPath(const QString &path)
{
    QString resolved;
    dev_t device = 0;
    const QString stored = exportPathOnDataVolume(path, &resolved, &device);
    if (stored == m_exportPath && stored.isNull() == m_exportPath.isNull())
        return;
    m_exportPath = stored;
    m_justResolvedLocation = resolved;
    m_justResolvedDevice = device;
    // Until its monitoring starts at the end of its initializer, a share has no flag to keep.
    if (m_privacyObservation)
        updateNeedsPrivacyApproval();
}

void NFSExport::setExportPath(const QString &path)
{
    const QString previous = m_exportPath;
    storeExportPath(path);
    if (m_exportPath != previous || m_exportPath.isNull() != previous.isNull())
        didChangeValueForKey(QStringLiteral("exportPath"));
}

bool NFSExport::isOnSecondaryVolume() const
{
    return isOnSecondaryVolume(
        QRVActiveFileSystem::fileSystemAtPath(PathUtilities::stringByStandardizingPath(m_exportPath)));
}

bool NFSExport::isOnSecondaryVolume(const std::optional<QRVActiveFileSystem> &fileSystem)
{
    if (!fileSystem)
        return true;
    return !(fileSystem->mountFlags() & QRVActiveFileSystem::RootFileSystem)
        && fileSystem->mountPointPath() != QLatin1String("/System/Volumes/Data");
}

void NFSExport::setupPrivacyApprovalMonitoring()
{
    // Readers that start from a new share start its monitoring a second time; the share must
    // still be registered once, or a registration would outlive it.
    if (!m_privacyObservation) {
        m_privacyObservation = privacyApprovalChanges().join([this](const Notification &) { updateNeedsPrivacyApproval(); });
    }
    updateNeedsPrivacyApproval();
}

void NFSExport::updateNeedsPrivacyApproval()
{
    // With full disk access no folder needs approval, so the volume is only looked at without it.
    // Right after the path was stored, where it led then is where it leads now.
    const QString resolved = std::exchange(m_justResolvedLocation, QString());
    std::optional<QRVActiveFileSystem> storage;
    const bool needsApproval = isSystemAtLeast1015() && !NFSServerFullDiskAccess::hasNFSServerFullDiskAccess()
        && (resolved.isEmpty() ? isOnSecondaryVolume()
                               : isOnSecondaryVolume(QRVActiveFileSystem::fileSystemAtCanonicalLocation(
                                   resolved, m_justResolvedDevice, &storage)));
    if (needsApproval == m_needsPrivacyApproval)
        return;
    m_needsPrivacyApproval = needsApproval;
    didChangeValueForKey(QStringLiteral("needsPrivacyApproval"));
}
