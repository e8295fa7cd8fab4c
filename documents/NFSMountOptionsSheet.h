#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class NFSMountRequest;
class QPushButton;
class QRVControlBinder;
class QTabWidget;
class QWidget;

// The advanced mount options of one NFS mount request: every option the mount command takes, in
// pages, each control bound to one key of the request. A control shows what the request holds
// and stores what the user does through the request's key-value access, so that the request's
// observers (a topic among them) hear every edit; the controls follow every change of the
// request, also the ones another control makes. The buffer sizes and the read-ahead count are
// pop-ups through their value transformers.
//
// The automounts topic owns the sheet and shows it on its sheet window; its OK button asks the
// owner to end it (closeRequested), Escape and the close box do the same.
class NFSMountOptionsSheet : public QDialog
{
    Q_OBJECT

public:
    // How a key is shown.
    enum class ControlKind { CheckBox, Menu, BufferSizeMenu, ReadAheadMenu, Number, Text };
    struct ControlDescription
    {
        ControlKind kind;
        QString key;
        QString title;
        // The menu items of a Menu, in the order of the values 0, 1, ...
        QStringList items = {};
        // The check box whose key says whether this value is given at all.
        QString enablingKey = {};
    };

    explicit NFSMountOptionsSheet(QWidget *parent = nullptr);
    ~NFSMountOptionsSheet() override;

    // The request the controls show and edit; null shows the controls disabled.
    void setMountRequest(std::shared_ptr<NFSMountRequest> request);
    const std::shared_ptr<NFSMountRequest> &mountRequest() const { return m_request; }

    // Shows the request's current values in every control.
    void refresh();

    // The control of a key (a check box, pop-up or text field), for tests.
    QWidget *controlForKey(const QString &key) const { return m_controls.value(key); }
    QPushButton *closeButton() const { return m_closeButton; }
    QTabWidget *pages() const { return m_pages; }
    static const QList<QList<ControlDescription>> &pageDescriptions();
    static QStringList pageTitles();

signals:
    // The OK button, Escape or the close box: the owner ends the sheet.
    void closeRequested();

protected:
    void reject() override;

private:
    QWidget *makeControl(const ControlDescription &description, QWidget *page);
    QVariant value(const QString &key) const;
    // Stores a value the request's validator accepts (after its correction); NO otherwise.
    bool store(const QString &key, QVariant value);

    QRVControlBinder *m_binder = nullptr;
    std::shared_ptr<NFSMountRequest> m_request;
    QHash<QString, QWidget *> m_controls;
    QTabWidget *m_pages = nullptr;
    QPushButton *m_closeButton = nullptr;
};
