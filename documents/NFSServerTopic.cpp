/*
 * Builds the view of the NFS server settings, passes it to the inherited bindControls() and
 * connects the reset button to resetToDefaults().
 */
#include "documents/NFSServerTopic.h"

#include "ui_NFSServerTopic.h"

NFSServerTopic::NFSServerTopic() = default;

// Defined here because deleting m_ui needs the complete Ui type, which the header only declares.
NFSServerTopic::~NFSServerTopic() = default;

bool NFSServerTopic::loadLayout()
{
    auto view = std::make_unique<QWidget>();
    m_ui = std::make_unique<Ui::NFSServerTopic>();
    m_ui->setupUi(view.get());
    bindControls(view.get());
    QObject::connect(m_ui->resetButton, &QPushButton::clicked, this, [this] { resetToDefaults(); });
    setInitialFirstResponder(m_ui->settingsTabs);
    setControlView(std::move(view));
    return true;
}

QComboBox *NFSServerTopic::lockDaemonSendProtocolPopUp() const
{
    return m_ui->lockDaemonSendProtocolPopUp;
}
