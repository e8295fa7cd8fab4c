/*
 * Turns shares into the configuration text of an NFS-Ganesha server, and checks such text. Shares
 * are first merged by folder, each line adding one client block to its folder; the caller then
 * gives one export id per folder, in the order of the folder list, and gets the text. The check
 * works from text alone: a small reader splits it into statements, and the exports among them are
 * tested for ids, paths and back ends. Writer and reader share the same two character tests, so
 * loosening one changes both what is written and what is accepted.
 */
#include "GaneshaConfiguration.h"

#include "foundation/QRVIPv4Address.h"
#include "foundation/QRVIPv6Address.h"
#include "model/NFSExport.h"
#include "platform/SystemLayout.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <bit>

#include <arpa/inet.h>
#include <pwd.h>

namespace {

// The server's reader takes clients only as plain words, so a client is written only when it
// holds nothing but the characters of addresses, networks, host names and netgroups.
bool isPlainWord(const QString &text)
{
    // At least one character is required. The empty text that stands for a network without a
    // prefix form fails here, and its line is refused.
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_.:/@*+-]+$"));
    return word.match(text).hasMatch();
}

// Quoted strings end at a double quote, and the reader's escapes are not ours to rely on, so a
// path with a quote, a backslash or a control character is not written at all.
bool isQuotable(const QString &text)
{
    for (const QChar unit : text) {
        if (unit == u'"' || unit == u'\\' || NFSExport::isControlCharacter(unit))
            return false;
    }
    return true;
}

QString quoted(const QString &text)
{
    return u'"' + text + u'"';
}

// The network of a line as address/prefix. Without a mask the address's class gives it, as the
// exports file has it; a mask that is not one run of ones has no such form.
QString networkClient(const NFSExport &share)
{
    // The caller must have made sure that the share has a network address; it is dereferenced
    // unchecked.
    const QRVIPv4Address &address = *share.clientNetAddress();
    std::optional<QRVIPv4Address> mask = share.clientNetMask();
    if (!mask)
        mask = QRVIPv4Address::defaultNetMaskForAddress(address.string());
    if (!mask)
        return QString();
    const uint32_t bits = mask->rawAddressInHostByteOrder();
    const int prefix = std::popcount(bits);
    if (prefix != 32 && (bits << prefix) != 0)
        return QString();
    QRVIPv4Address network;
    network.setAddress(address.rawAddress() & mask->rawAddress());
    return network.string() + u'/' + QString::number(prefix);
}

// A client as the server's reader names it: addresses and host names as they stand, netgroups
// with "@" in front, in the order in which the exports check recognises them.
QString client(const QString &specifier)
{
    if (QRVIPv4Address::initWithString(specifier) || QRVIPv6Address::initWithString(specifier))
        return specifier;
    if (NFSExport::isKnownNetGroupName(specifier))
        return u'@' + specifier;
    // Lower case, as in the exports check, so that both treat a host name alike whatever its
    // spelling.
    return specifier.toLower();
}

// The credential mapping of a line. Without one, root's requests run as nobody (-2), as on the
// original server. A mapping to root itself is no squashing at all. The server has one
// anonymous group: the first mapped group, else the mapped user's own group.
QString mapping(const NFSExport &share)
{
    const QList<int32_t> ids = share.mappedIdentitiesAsNumbers();
    // Only a mapping of root alone counts as no squashing; mapping all users to 0 goes on below
    // and is written as All_Squash with user 0.
    if (share.accessMapping() == NFSExport::RootMapping && !ids.isEmpty() && ids.first() == 0)
        return QStringLiteral("Squash = No_Root_Squash;");
    if (share.accessMapping() == NFSExport::NoMapping || ids.isEmpty())
        return QStringLiteral("Squash = Root_Squash; Anonymous_Uid = -2; Anonymous_Gid = -2;");
    // The ids are signed in the share but written unsigned here, so a mapped user of -2 appears as
    // 4294967294.
    const uint32_t user = uint32_t(ids.first());
    // 64 bits hold both the -2 that stays when the user has no account and the whole unsigned
    // range of a mapped group.
    int64_t group = -2;
    if (ids.size() > 1) {
        group = uint32_t(ids.at(1));
    } else if (const passwd *account = ::getpwuid(user)) {
        group = account->pw_gid;
    }
    return QStringLiteral("Squash = %1; Anonymous_Uid = %2; Anonymous_Gid = %3;")
        .arg(share.accessMapping() == NFSExport::AllUsersMapping ? QStringLiteral("All_Squash") : QStringLiteral("Root_Squash"))
        .arg(user)
        .arg(group);
}

QString security(const NFSExport &share)
{
    QStringList mechanisms = share.securityMechanisms();
    mechanisms.removeDuplicates();
    // A line that names no mechanism gets "sys", so the statement has a value in either case.
    if (mechanisms.isEmpty())
        mechanisms.append(QStringLiteral("sys"));
    return QStringLiteral("SecType = %1;").arg(mechanisms.join(QStringLiteral(", ")));
}

} // namespace

GaneshaConfiguration GaneshaConfiguration::initWithShares(const QList<std::shared_ptr<NFSExport>> &shares,
                                                          QStringList *problems)
{
    GaneshaConfiguration configuration;
    // Cleaned path to position in the folder list, so "/srv" and "/srv/" end up in one export with
    // two client blocks instead of two exports with the same path.
    QHash<QString, qsizetype> folderIndexes;
    for (const std::shared_ptr<NFSExport> &share : shares) {
        const QString path = QDir::cleanPath(share->exportPath());
        const QString location = QDir::cleanPath(SystemLayout::path(path));
        // Both are written as quoted strings later: the path as clients name it, and its location
        // under the system root. A character in the root's own path can therefore refuse a folder
        // too. The problem list is written without a null check, so the caller must pass one.
        if (!isQuotable(path) || !isQuotable(location)) {
            problems->append(QStringLiteral("'%1' cannot be served: its path cannot be quoted").arg(path));
            continue;
        }
        QStringList clients;
        if (share->clientNetAddress()) {
            clients.append(networkClient(*share));
        } else {
            for (const QString &specifier : share->clientListAsStrings())
                clients.append(client(specifier));
            if (clients.isEmpty())
                clients.append(QStringLiteral("*"));
        }
        // One client that cannot be written refuses the whole line, rather than exporting it to
        // the remaining clients only. Other lines for the same folder are still taken.
        bool isWritable = true;
        for (const QString &name : clients)
            isWritable = isWritable && isPlainWord(name);
        if (!isWritable) {
            problems->append(QStringLiteral("'%1' cannot be served: a client cannot be written").arg(path));
            continue;
        }
        // Each line keeps a block of its own because access, mapping and security belong to the
        // line, not to the folder.
        const QString block = QStringLiteral("CLIENT { Clients = %1; Access_Type = %2; %3 %4 }")
                                  .arg(clients.join(QStringLiteral(", ")),
                                       share->isReadOnly() ? QStringLiteral("RO") : QStringLiteral("RW"),
                                       mapping(*share), security(*share));
        auto index = folderIndexes.constFind(path);
        if (index == folderIndexes.cend()) {
            // The size is read before the folder is appended, which makes it the index of the new
            // folder; appending first would store an index one too high.
            index = folderIndexes.insert(path, configuration.m_folders.size());
            configuration.m_folders.append(Folder{path, location, {}});
        }
        configuration.m_folders[*index].clientBlocks.append(block);
    }
    return configuration;
}

QStringList GaneshaConfiguration::folders() const
{
    QStringList paths;
    for (const Folder &folder : m_folders)
        paths.append(folder.path);
    return paths;
}

QString GaneshaConfiguration::textWithExportIds(const QList<quint16> &ids, const QString &recoveryFolder) const
{
    // Locking and quotas would only add daemons nobody asks for here. Mount requests name the
    // folder as the exports file writes it, which is the pseudo path.
    QString text = QStringLiteral(
                       "NFS_CORE_PARAM { Protocols = 3, 4; Enable_NLM = false; Enable_RQUOTA = false; "
                       "Mount_Path_Pseudo = true; }\n"
                       "NFSV4 { Graceless = true; RecoveryRoot = %1; }\n")
                       .arg(quoted(recoveryFolder));
    // Ids and folders are matched by position. An id of 0 leaves its folder out, and folders
    // beyond the end of a shorter id list are left out too: three folders with the ids 1, 0, 3
    // give exports for the first and third.
    for (qsizetype index = 0; index < m_folders.size() && index < ids.size(); ++index) {
        if (ids.at(index) == 0)
            continue;
        const Folder &folder = m_folders.at(index);
        // The export itself grants nothing (Access_Type = None); access comes from the client
        // blocks that follow inside it.
        text += QStringLiteral("EXPORT {\n"
                               "    Export_Id = %1; Path = %2; Pseudo = %3;\n"
                               "    Access_Type = None; Attr_Expiration_Time = 0; Protocols = 3, 4;\n"
                               "    FSAL { Name = VFS; }\n")
                    .arg(ids.at(index))
                    .arg(quoted(folder.location), quoted(folder.path));
        for (const QString &block : folder.clientBlocks)
            text += QStringLiteral("    ") + block + u'\n';
        text += QStringLiteral("}\n");
    }
    return text;
}

namespace {

// A reader of the configuration's shape: blocks, statements and their values.
class ShapeReader
{
public:
    explicit ShapeReader(const QString &text)
        : m_text(text)
    {
    }

    struct Statement
    {
        // The names of the enclosing blocks in upper case, joined by dots, such as "EXPORT.FSAL".
        // Keys are in lower case, so comparisons against either must use that spelling.
        QString block;
        QString key;
        QStringList values;
    };

    // Reads everything; false with *problem set at the first fault.
    bool read(QList<Statement> *statements, QList<qsizetype> *exportStarts, QString *problem)
    {
        // The blocks open at this point, outermost first; a closing brace takes off the last one.
        QStringList blocks;
        for (;;) {
            QString word;
            const Token token = next(&word);
            if (token == Token::End) {
                if (!blocks.isEmpty())
                    return fail(problem, QStringLiteral("a block is not closed"));
                return true;
            }
            if (token == Token::Close) {
                if (blocks.isEmpty())
                    return fail(problem, QStringLiteral("a brace closes no block"));
                blocks.removeLast();
                continue;
            }
            if (token != Token::Word)
                return fail(problem, QStringLiteral("a block or key is expected"));
            QString ignored;
            // The token after a word decides what the word was: an opening brace makes it a block,
            // an equals sign a key.
            const Token after = next(&ignored);
            if (after == Token::Open) {
                // Notes the index that the block's first statement will get. Only an EXPORT at the
                // top level counts.
                if (word.compare(QLatin1String("EXPORT"), Qt::CaseInsensitive) == 0 && blocks.isEmpty())
                    exportStarts->append(statements->size());
                blocks.append(word.toUpper());
                continue;
            }
            if (after != Token::Equals || blocks.isEmpty())
                return fail(problem, QStringLiteral("'%1' is neither a block nor a statement").arg(word));
            Statement statement{blocks.join(u'.'), word.toLower(), {}};
            // Takes values until the semicolon: "Protocols = 3, 4;" gives the two values "3" and
            // "4". A comma must be followed by another value, so "3, ;" fails as having none.
            for (;;) {
                QString value;
                const Token valueToken = next(&value);
                if (valueToken != Token::Word && valueToken != Token::Quoted)
                    return fail(problem, QStringLiteral("'%1' has no value").arg(word));
                statement.values.append(value);
                const Token separator = next(&ignored);
                if (separator == Token::Semicolon)
                    break;
                if (separator != Token::Comma)
                    return fail(problem, QStringLiteral("'%1' does not end with a semicolon").arg(word));
            }
            statements->append(statement);
        }
    }

private:
    enum class Token { End, Word, Quoted, Open, Close, Equals, Comma, Semicolon, Bad };

    static bool fail(QString *problem, const QString &text)
    {
        *problem = text;
        return false;
    }

    Token next(QString *word)
    {
        // Skips spaces and comments in any mixture. A comment stops before its newline, which the
        // next round skips as space.
        while (m_position < m_text.size() && (m_text[m_position].isSpace() || m_text[m_position] == u'#')) {
            if (m_text[m_position] == u'#') {
                while (m_position < m_text.size() && m_text[m_position] != u'\n')
                    ++m_position;
            } else {
                ++m_position;
            }
        }
        if (m_position >= m_text.size())
            return Token::End;
        const QChar unit = m_text[m_position++];
        switch (unit.unicode()) {
        case '{': return Token::Open;
        case '}': return Token::Close;
        case '=': return Token::Equals;
        case ',': return Token::Comma;
        case ';': return Token::Semicolon;
        // Everything up to the next quote is taken at once, so a "#" or a brace inside a quoted
        // path has no special meaning.
        case '"': {
            const qsizetype end = m_text.indexOf(u'"', m_position);
            if (end < 0)
                return Token::Bad;
            *word = m_text.mid(m_position, end - m_position);
            m_position = end + 1;
            return isQuotable(*word) ? Token::Quoted : Token::Bad;
        }
        default:
            break;
        }
        // The first character was already consumed for the switch, so the word starts one position
        // back.
        const qsizetype start = m_position - 1;
        while (m_position < m_text.size() && !m_text[m_position].isSpace()
               && !QStringLiteral("{}=,;\"#").contains(m_text[m_position]))
            ++m_position;
        *word = m_text.mid(start, m_position - start);
        return isPlainWord(*word) ? Token::Word : Token::Bad;
    }

    // A reference, not a copy: the text must outlive the reader.
    const QString &m_text;
    qsizetype m_position = 0;
};

} // namespace

QStringList GaneshaConfiguration::problemsOfText(const QString &text)
{
    QList<ShapeReader::Statement> statements;
    QList<qsizetype> exportStarts;
    QString problem;
    // A fault in the shape is reported alone, since the statements after it were not read.
    if (!ShapeReader(text).read(&statements, &exportStarts, &problem))
        return {problem};

    QStringList problems;
    QSet<uint> ids;
    QSet<QString> paths;
    QSet<QString> pseudoPaths;
    // A closing bound, so that each export runs from its own start to the next one. Two exports
    // with one root-squashing client block each, as written above, start at statements 6 and 19
    // and the bound is 32. Statements of other top-level blocks may fall into a range, but their
    // block names keep them from matching.
    exportStarts.append(statements.size());
    for (qsizetype index = 0; index + 1 < exportStarts.size(); ++index) {
        QString id;
        QString path;
        QString pseudoPath;
        bool hasBackEnd = false;
        for (qsizetype at = exportStarts[index]; at < exportStarts[index + 1]; ++at) {
            const ShapeReader::Statement &statement = statements[at];
            // Only statements directly in the export count; the Access_Type of a client block, for
            // one, has the block "EXPORT.CLIENT". If a key is repeated, its last single value
            // stands.
            if (statement.block == QLatin1String("EXPORT") && statement.values.size() == 1) {
                if (statement.key == QLatin1String("export_id"))
                    id = statement.values.first();
                else if (statement.key == QLatin1String("path"))
                    path = statement.values.first();
                else if (statement.key == QLatin1String("pseudo"))
                    pseudoPath = statement.values.first();
            }
            hasBackEnd = hasBackEnd || (statement.block == QLatin1String("EXPORT.FSAL") && statement.key == QLatin1String("name"));
        }
        bool isNumber = false;
        // A missing or malformed id converts to 0 with the flag false, and is refused below like
        // an explicit 0. The upper limit is that of the 16-bit ids the writer takes.
        const uint number = id.toUInt(&isNumber);
        const QString name = QStringLiteral("export %1").arg(index + 1);
        if (!isNumber || number == 0 || number > 65535 || ids.contains(number))
            problems.append(QStringLiteral("%1 has no id of its own").arg(name));
        // A missing path is empty and fails the test for the leading slash, so it needs no test of
        // its own.
        if (!path.startsWith(u'/') || paths.contains(path))
            problems.append(QStringLiteral("%1 has no path of its own").arg(name));
        if (!pseudoPath.startsWith(u'/') || pseudoPaths.contains(pseudoPath))
            problems.append(QStringLiteral("%1 has no pseudo path of its own").arg(name));
        if (!hasBackEnd)
            problems.append(QStringLiteral("%1 has no back end").arg(name));
        // Values are recorded even when the export had a problem, so a later export that repeats
        // them is reported as well.
        ids.insert(number);
        paths.insert(path);
        pseudoPaths.insert(pseudoPath);
    }
    return problems;
}
