/*
 * Builds a tabbed dialog of mount options from a static table and ties each control to one key of
 * the current mount request. The constructor walks the table page by page, makeControl() creates
 * the widget and gives the binder a getter and a setter, and a check box that switches a number on
 * becomes that number's row label. Getters read through value() and setters write through store(),
 * both of which look up m_request when they run, so another request can be set without building
 * the controls again. Edits go into the request at once, and closing merely asks the owner to end
 * the sheet.
 */
#include "documents/NFSMountOptionsSheet.h"

#include "documents/NFSBufferSizeToMenuIndexTransformer.h"
#include "documents/NFSReadAheadCountToIndexTransformer.h"
#include "documents/QRVControlBinder.h"
#include "model/NFSMountRequest.h"
#include "platform/Error.h"
#include "platform/StringTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

#include <limits>

namespace {

QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

using Kind = NFSMountOptionsSheet::ControlKind;
using Description = NFSMountOptionsSheet::ControlDescription;

QStringList bufferSizeTitles()
{
    // "Default" takes position 0 and the loop starts at 1, so a title's position equals its index
    // in BufferSizes. The transformer's indexes are used directly as menu positions, so the two
    // orders must stay the same.
    QStringList titles{localized("Default")};
    for (size_t index = 1; index < NFSBufferSizeToMenuIndexTransformer::BufferSizes.size(); ++index) {
        const quint64 bytes = NFSBufferSizeToMenuIndexTransformer::BufferSizes[index];
        // From 1048576 bytes on, the title counts in MB, below that in KB. An entry of 32768 reads
        // "32 KB" and one of 1048576 reads "1 MB". The division drops any remainder, so a size
        // that is not a whole multiple would be shown rounded down.
        titles.append(bytes >= 1048576 ? localized("%1 MB").arg(bytes / 1048576) : localized("%1 KB").arg(bytes / 1024));
    }
    return titles;
}

QStringList readAheadTitles()
{
    QStringList titles;
    // One title is made for each table entry, the first included, so that menu positions match the
    // transformer's indexes. A count of 1 has a title of its own for the singular.
    for (const quint64 count : NFSReadAheadCountToIndexTransformer::ReadAheadCounts)
        titles.append(count == 1 ? localized("1 block") : localized("%1 blocks").arg(count));
    return titles;
}

} // namespace

const QList<QList<Description>> &NFSMountOptionsSheet::pageDescriptions()
{
    // The table is built on the first call and kept, so the titles stay in the language they were
    // looked up in then. Order matters: a check box named as an enabling key must stand directly
    // before its value on the same page, because the constructor compares neighbouring rows only.
    // Keys must be unique across the pages, since they index m_controls. A number paired with such
    // a check box shows the box as its label and not its own title.
    static const QList<QList<Description>> pages = {
        {
            {Kind::CheckBox, QStringLiteral("isReadOnly"), localized("Mount read-only")},
            {Kind::CheckBox, QStringLiteral("ignoresOwnership"), localized("Ignore ownership of files")},
            {Kind::CheckBox, QStringLiteral("blocksSIDFlags"), localized("Ignore set-user-ID and set-group-ID bits")},
            {Kind::CheckBox, QStringLiteral("ignoresDeviceFiles"), localized("Ignore device files")},
            {Kind::CheckBox, QStringLiteral("blocksExecution"), localized("Do not allow programs to run")},
            {Kind::CheckBox, QStringLiteral("ignoresAccessTime"), localized("Do not update access times")},
            {Kind::CheckBox, QStringLiteral("usesSynchronousIO"), localized("Write synchronously")},
            {Kind::CheckBox, QStringLiteral("avoidsAsynchronousIO"), localized("Avoid asynchronous writes")},
            {Kind::CheckBox, QStringLiteral("createsUnion"), localized("Union mount (keep the mount point's contents visible)")},
            {Kind::CheckBox, QStringLiteral("hidesInFileBrowsers"), localized("Hide in file browsers")},
            {Kind::CheckBox, QStringLiteral("enforcesDisplay"), localized("Always show in file browsers")},
        },
        {
            {Kind::Menu, QStringLiteral("transportMode"), localized("Transport:"),
                {localized("Default"), localized("TCP"), localized("UDP")}},
            {Kind::Menu, QStringLiteral("internetAddressMode"), localized("Address family:"),
                {localized("Default"), localized("IPv4 only"), localized("IPv6 only")}},
            {Kind::CheckBox, QStringLiteral("usesReservedPort"), localized("Use a reserved port")},
            {Kind::CheckBox, QStringLiteral("enforcesUDPForMount"), localized("Ask the mount daemon over UDP")},
            {Kind::CheckBox, QStringLiteral("avoidsUDPConnects"), localized("Do not connect UDP sockets")},
            {Kind::CheckBox, QStringLiteral("retriesInBackground"), localized("Retry in the background")},
            {Kind::CheckBox, QStringLiteral("specifiesMaxNumberOfRetries"), localized("Limit mount retries")},
            {Kind::Number, QStringLiteral("maxNumberOfRetries"), localized("Mount retries:"), {},
                QStringLiteral("specifiesMaxNumberOfRetries")},
            {Kind::CheckBox, QStringLiteral("specifiesMountPortNumber"), localized("Use a fixed mount daemon port")},
            {Kind::Number, QStringLiteral("mountPortNumber"), localized("Mount daemon port:"), {},
                QStringLiteral("specifiesMountPortNumber")},
            {Kind::CheckBox, QStringLiteral("specifiesMainNFSPortNumber"), localized("Use a fixed NFS port")},
            {Kind::Number, QStringLiteral("mainNFSPortNumber"), localized("NFS port:"), {},
                QStringLiteral("specifiesMainNFSPortNumber")},
        },
        {
            {Kind::CheckBox, QStringLiteral("isSoftMount"), localized("Soft mount (give up when the server does not answer)")},
            {Kind::CheckBox, QStringLiteral("isInterruptible"), localized("Interruptible")},
            {Kind::CheckBox, QStringLiteral("hidesUnresponsiveness"), localized("Do not report an unresponsive server")},
            {Kind::CheckBox, QStringLiteral("enforcesDumbTimer"), localized("Fixed retransmission timeout")},
            {Kind::CheckBox, QStringLiteral("specifiesInitialTimeout"), localized("Initial timeout (1/10 s)")},
            {Kind::Number, QStringLiteral("initialTimeout"), localized("Initial timeout (1/10 s):"), {},
                QStringLiteral("specifiesInitialTimeout")},
            {Kind::CheckBox, QStringLiteral("specifiesMaxSoftRetransmits"), localized("Limit retransmissions")},
            {Kind::Number, QStringLiteral("maxSoftRetransmits"), localized("Retransmissions:"), {},
                QStringLiteral("specifiesMaxSoftRetransmits")},
            {Kind::CheckBox, QStringLiteral("specifiesDeadTimeout"), localized("Give up on a dead server after (s)")},
            {Kind::Number, QStringLiteral("deadTimeout"), localized("Dead timeout (s):"), {},
                QStringLiteral("specifiesDeadTimeout")},
        },
        {
            {Kind::BufferSizeMenu, QStringLiteral("readSize"), localized("Read size:")},
            {Kind::BufferSizeMenu, QStringLiteral("writeSize"), localized("Write size:")},
            {Kind::BufferSizeMenu, QStringLiteral("dirReadSize"), localized("Directory read size:")},
            {Kind::ReadAheadMenu, QStringLiteral("readAheadCount"), localized("Read-ahead:")},
            {Kind::CheckBox, QStringLiteral("usesRDirPlus"), localized("Read directories with attributes (READDIRPLUS)")},
            {Kind::CheckBox, QStringLiteral("blocksAttributeCaching"), localized("Do not cache attributes")},
            {Kind::CheckBox, QStringLiteral("blocksNegativeNameCache"), localized("Do not cache missing names")},
            {Kind::CheckBox, QStringLiteral("specifiesMinFileAttribCacheTime"), localized("Minimum file attribute cache time (s)")},
            {Kind::Number, QStringLiteral("minFileAttribCacheTime"), localized("File attributes, minimum (s):"), {},
                QStringLiteral("specifiesMinFileAttribCacheTime")},
            {Kind::CheckBox, QStringLiteral("specifiesMaxFileAttribCacheTime"), localized("Maximum file attribute cache time (s)")},
            {Kind::Number, QStringLiteral("maxFileAttribCacheTime"), localized("File attributes, maximum (s):"), {},
                QStringLiteral("specifiesMaxFileAttribCacheTime")},
            {Kind::CheckBox, QStringLiteral("specifiesMinDirAttribCacheTime"), localized("Minimum folder attribute cache time (s)")},
            {Kind::Number, QStringLiteral("minDirAttribCacheTime"), localized("Folder attributes, minimum (s):"), {},
                QStringLiteral("specifiesMinDirAttribCacheTime")},
            {Kind::CheckBox, QStringLiteral("specifiesMaxDirAttribCacheTime"), localized("Maximum folder attribute cache time (s)")},
            {Kind::Number, QStringLiteral("maxDirAttribCacheTime"), localized("Folder attributes, maximum (s):"), {},
                QStringLiteral("specifiesMaxDirAttribCacheTime")},
        },
        {
            {Kind::Menu, QStringLiteral("securityMechanismAsIndex"), localized("Security:"),
                {localized("Default"), localized("System (sys)"), localized("Kerberos (krb5)"),
                    localized("Kerberos with integrity (krb5i)"), localized("Kerberos with privacy (krb5p)")}},
            {Kind::Text, QStringLiteral("kerberosRealm"), localized("Kerberos realm:")},
            {Kind::Text, QStringLiteral("kerberosPrincipal"), localized("Kerberos principal:")},
            {Kind::Text, QStringLiteral("kerberosNFSPrincipal"), localized("Server principal:")},
            {Kind::CheckBox, QStringLiteral("isAllowingETypeDES3"), localized("Allow DES3 encryption")},
            {Kind::CheckBox, QStringLiteral("isAllowingETypeAES128"), localized("Allow AES-128 encryption")},
            {Kind::CheckBox, QStringLiteral("isAllowingETypeAES256"), localized("Allow AES-256 encryption")},
            {Kind::CheckBox, QStringLiteral("usesLocalLocks"), localized("Lock files locally only")},
            {Kind::CheckBox, QStringLiteral("blocksLocking"), localized("Do not lock files")},
            {Kind::CheckBox, QStringLiteral("blocksQuotas"), localized("Do not ask for quotas")},
            {Kind::CheckBox, QStringLiteral("specifiesMaxNumberOfGroups"), localized("Limit the groups sent")},
            {Kind::Number, QStringLiteral("maxNumberOfGroups"), localized("Groups sent:"), {},
                QStringLiteral("specifiesMaxNumberOfGroups")},
        },
        {
            {Kind::CheckBox, QStringLiteral("blocksV4Callbacks"), localized("No delegation callbacks")},
            {Kind::CheckBox, QStringLiteral("blocksNamedAttributes"), localized("No named attributes")},
            {Kind::CheckBox, QStringLiteral("enforcesNamedAttributes"), localized("Use named attributes")},
            {Kind::CheckBox, QStringLiteral("usesACLs"), localized("Use access control lists")},
            {Kind::CheckBox, QStringLiteral("blocksPOSIXModes"), localized("Access control lists only (no POSIX modes)")},
            {Kind::CheckBox, QStringLiteral("usesNFCEncoding"), localized("Send file names in composed form (NFC)")},
        },
    };
    return pages;
}

QStringList NFSMountOptionsSheet::pageTitles()
{
    // The titles belong to the pages by position, so a page added, removed or moved in
    // pageDescriptions() needs the same change here.
    return {localized("Files"), localized("Connection"), localized("Timeouts"), localized("Performance"),
        localized("Security and Locking"), localized("NFSv4")};
}

NFSMountOptionsSheet::NFSMountOptionsSheet(QWidget *parent)
    : QDialog(parent)
    , m_binder(new QRVControlBinder(this))
{
    setWindowTitle(localized("Advanced Mount Options"));
    auto *layout = new QVBoxLayout(this);
    m_pages = new QTabWidget;
    const QStringList titles = pageTitles();
    const QList<QList<Description>> &pages = pageDescriptions();
    for (qsizetype index = 0; index < pages.size(); ++index) {
        auto *page = new QWidget;
        auto *form = new QFormLayout(page);
        // Fields keep to their size hint and do not stretch across the page, so the widths set in
        // makeControl() take effect.
        form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
        const QList<Description> &controls = pages.at(index);
        for (qsizetype row = 0; row < controls.size(); ++row) {
            const Description &description = controls.at(row);
            QWidget *control = makeControl(description, page);
            // The control is registered before the pairing test because the following row finds
            // its check box through this map.
            m_controls.insert(description.key, control);
            // A check box that says whether the next value is given stands in front of it.
            const bool enablesNext = row + 1 < controls.size() && controls.at(row + 1).enablingKey == description.key;
            // The check box is left out of the form for now, and the next pass adds it as the
            // label of its value. For example, "specifiesMountPortNumber" is skipped here and then
            // shares a row with the "mountPortNumber" field. The last row of a page has no
            // successor and is never skipped.
            if (enablesNext)
                continue;
            // There are three kinds of row: a value labelled by its enabling check box, a lone
            // check box across both columns because it carries its own text, and any other control
            // labelled by its title.
            if (!description.enablingKey.isEmpty() && m_controls.contains(description.enablingKey))
                form->addRow(m_controls.value(description.enablingKey), control);
            else if (description.kind == Kind::CheckBox)
                form->addRow(control);
            else
                form->addRow(description.title, control);
        }
        // value() gives an empty title when the list is shorter than the table, where at() would
        // fail.
        m_pages->addTab(page, titles.value(index));
    }
    // Every page's title stays readable: the tabs set the sheet's width.
    m_pages->setUsesScrollButtons(false);
    layout->addWidget(m_pages);
    auto *buttons = new QDialogButtonBox;
    m_closeButton = buttons->addButton(localized("OK"), QDialogButtonBox::AcceptRole);
    // As the default button it also answers the Return key.
    m_closeButton->setDefault(true);
    // The click does not accept the dialog. It only emits the signal, and the sheet stays up until
    // the owner ends it.
    connect(m_closeButton, &QPushButton::clicked, this, &NFSMountOptionsSheet::closeRequested);
    layout->addWidget(buttons);
    // No request is set yet, so this first pass shows the controls in their empty state.
    m_binder->refresh();
}

NFSMountOptionsSheet::~NFSMountOptionsSheet() = default;

// QDialog leads both Escape and the close box here. The base method is not called, so the dialog
// does not hide itself and the owner alone decides when it ends.
void NFSMountOptionsSheet::reject()
{
    // Escape and the close box end the sheet as its button does: the edits are already stored.
    emit closeRequested();
}

void NFSMountOptionsSheet::setMountRequest(std::shared_ptr<NFSMountRequest> request)
{
    // The request is stored before the binder hears of it, because the getters read m_request and
    // would otherwise show the former one. The sheet shares ownership of the request, while the
    // binder gets a bare pointer.
    m_request = std::move(request);
    m_binder->observeObject(m_request.get());
}

void NFSMountOptionsSheet::refresh()
{
    m_binder->refresh();
}

// Without a request the result is an invalid variant, which the getters turn into an unchecked
// box, no selected menu item or an empty field.
QVariant NFSMountOptionsSheet::value(const QString &key) const
{
    return m_request ? m_request->valueForKey(key) : QVariant();
}

// The value is taken by copy because validation may rewrite it, and the rewritten one is what gets
// stored. The result is false without a request, on a refused value, or when the request does not
// take the value. The validator's error goes no further than this method, so callers learn only
// that nothing was stored.
bool NFSMountOptionsSheet::store(const QString &key, QVariant value)
{
    if (!m_request)
        return false;
    // The request's validator may correct the value (a port beyond its range) or refuse it (a
    // Kerberos name with blanks); a refused value is not stored and the control shows the old one.
    Error error;
    return m_request->validateValueForKey(&value, key, &error) && m_request->setValueForKey(value, key);
}

QWidget *NFSMountOptionsSheet::makeControl(const Description &description, QWidget *page)
{
    // The closures outlive this call, so they capture a copy of the key and not the description.
    // They also capture this and no request, which lets setMountRequest() exchange the request
    // underneath them.
    const QString key = description.key;
    QWidget *control = nullptr;
    switch (description.kind) {
    case Kind::CheckBox: {
        auto *box = new QCheckBox(description.title, page);
        m_binder->bindChecked(box, [this, key] { return value(key).toBool(); }, [this, key](bool checked) { store(key, checked); });
        control = box;
        break;
    }
    case Kind::Menu: {
        auto *menu = new QComboBox(page);
        menu->addItems(description.items);
        // The item's position is the stored value itself, with no translation. A
        // "securityMechanismAsIndex" of 3 selects "Kerberos with integrity (krb5i)", and choosing
        // that item stores 3. An invalid value gives -1, which a combo box takes as no selection.
        // Reordering the items would therefore change the meaning of stored values.
        m_binder->bindIndex(menu, [this, key] { return value(key).isValid() ? value(key).toLongLong() : -1; },
                            [this, key](qint64 index) { store(key, index); });
        control = menu;
        break;
    }
    case Kind::BufferSizeMenu:
    case Kind::ReadAheadMenu: {
        auto *menu = new QComboBox(page);
        const bool buffer = description.kind == Kind::BufferSizeMenu;
        // Both kinds share this branch and differ only in their titles and transformer, which must
        // come from the same table.
        menu->addItems(buffer ? bufferSizeTitles() : readAheadTitles());
        // The pop-up shows the entry a value falls on and stores exactly the entry's value.
        const std::shared_ptr<const QRVValueTransformer> transformer = QRVValueTransformer::valueTransformerForName(
            buffer ? QStringLiteral("NFSBufferSizeToMenuIndexTransformer") : QStringLiteral("NFSReadAheadCountToIndexTransformer"));
        // Reading turns the request's value into a menu position, and storing turns the position
        // back into a value. A result the transformer leaves invalid becomes -1, so nothing is
        // selected. Both closures hold the shared transformer, which keeps it alive as long as the
        // binding.
        m_binder->bindIndex(
            menu,
            [this, key, transformer] {
                const QVariant index = transformer->transformedValue(value(key));
                return index.isValid() ? index.toLongLong() : -1;
            },
            [this, key, transformer](qint64 index) { store(key, transformer->reverseTransformedValue(index)); });
        control = menu;
        break;
    }
    case Kind::Number: {
        auto *field = new QLineEdit(page);
        // The pattern admits at most ten digits and also an empty field. The largest entry,
        // 9999999999, exceeds 32 bits but fits the quint64 it is converted to. Whether a number
        // suits its key is left to store(): 70000 can be typed as a port and is judged by the
        // request's validator.
        field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), field));
        field->setAlignment(Qt::AlignRight);
        field->setMaximumWidth(110);
        // An invalid value shows as an empty field, whereas a stored 0 shows as "0". In the other
        // direction an empty text converts to 0, so clearing the field stores 0 if the request
        // accepts it. The setter returns the outcome of store(), so the binder can tell a refused
        // entry from a stored one.
        m_binder->bindText(field, [this, key] { return value(key).isValid() ? QString::number(value(key).toULongLong()) : QString(); },
                           [this, key](const QString &text) { return store(key, QVariant::fromValue<quint64>(text.toULongLong())); });
        control = field;
        break;
    }
    case Kind::Text: {
        auto *field = new QLineEdit(page);
        // The form does not stretch its fields, so this minimum is what gives long realm and
        // principal names their room.
        field->setMinimumWidth(240);
        // The text goes to the request as typed, with no validator on the field. Checking it is up
        // to store(), whose result is passed back to the binder.
        m_binder->bindText(field, [this, key] { return value(key).toString(); },
                           [this, key](const QString &text) { return store(key, text); });
        control = field;
        break;
    }
    }
    const QString enablingKey = description.enablingKey;
    // This applies to every kind of control. With no enabling key, having a request is enough;
    // otherwise the key must also be true. The "deadTimeout" field, for instance, is usable only
    // while "specifiesDeadTimeout" is set. Clearing the check box just disables the field here,
    // and nothing in this sheet erases the number it holds.
    m_binder->bindEnabled(control, [this, enablingKey] {
        return m_request && (enablingKey.isEmpty() || m_request->valueForKey(enablingKey).toBool());
    });
    return control;
}
