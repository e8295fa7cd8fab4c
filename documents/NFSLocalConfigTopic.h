#pragma once

#include "documents/ConfigurationTopic.h"
#include "model/NFSSystemConfiguration.h"

#include <memory>

class NFSConfigurationBindings;
class QRVRestrictedCharSetFormatter;

// The base of the two settings topics ("Configuration" under "NFS Client" and "NFS Server"). It
// keeps the topic's working settings in its configuration object, of which only the settings of
// the topic's area matter, reads them from "/etc/nfs.conf" and "/etc/autofs.conf", validates
// them, and applies them by writing both files again through the helper: the topic's own area
// from its settings, the other area as the files hold it. Documents keep the area's settings as
// document data. Every control of the topic's view is bound to a property of the configuration
// (NFSConfigurationBindings); any change of a setting marks the topic edited.
class NFSLocalConfigTopic : public ConfigurationTopic
{
    Q_OBJECT

public:
    static inline const QString NFSConfigurationFilePath = QStringLiteral("/etc/nfs.conf");
    static inline const QString AutoFSConfigurationFilePath = QStringLiteral("/etc/autofs.conf");

    // Every mode but the directory server's: the local computer and files.
    static bool isRelevantInConfigurationMode(qint64 mode) { return mode != DirectoryServerMode; }
    static bool isKeepingDocumentData() { return true; }

    ~NFSLocalConfigTopic() override;

    // The area of the topic's settings (NFSSystemConfiguration::Area).
    virtual qint64 configurationArea() const = 0;

    QString localizedName() const override;
    bool readFromConfigurationStore() override;
    Error writeToConfigurationStore() override;
    QVariant rootObjectForDocumentAsPropertyList(bool asPropertyList) const override;
    void setContentUsingRootObject(const QVariant &rootObject, bool isPropertyList) override;
    void mergeWithContentFromPropertyListRootObject(const QVariant &rootObject) override;
    bool documentDataIsValidHasWarning(bool *hasWarning, Error *error) override;
    // The helper's operations ask for their own authorization.
    bool authenticateWriteOperationIfNecessary() override { return true; }

    NFSSystemConfiguration *configuration() const { return m_configuration.get(); }
    // Replaces the working settings; the replacement counts as a change of every setting.
    void setConfiguration(std::shared_ptr<NFSSystemConfiguration> configuration);
    // Every setting back to its default (the "reset" button).
    void resetToDefaults();
    // Whether the system is 10.13 or later, for controls that only such systems have.
    bool isRunningHighSierra() const { return m_isRunningHighSierra; }

    NFSConfigurationBindings *bindings() const { return m_bindings; }
    // The formatter of the topic's text fields: no blanks, no line breaks.
    const std::shared_ptr<QRVRestrictedCharSetFormatter> &textFormatter() const { return m_textFormatter; }

protected:
    NFSLocalConfigTopic();
    // Binds the controls of the loaded view; subclasses call it from loadLayout().
    void bindControls(QWidget *view);
    // The configuration object was replaced: what follows the old one follows the new one now.
    virtual void configurationWasReplaced() { }

private:
    void observeConfiguration();
    void configurationDidChange();

    std::shared_ptr<NFSSystemConfiguration> m_configuration;
    bool m_isRunningHighSierra = false;
    std::shared_ptr<QRVRestrictedCharSetFormatter> m_textFormatter;
    NFSConfigurationBindings *m_bindings = nullptr;
    Observation m_markerObservation;
};
