#pragma once

#include "app/QRVAlertPresenter.h"

#include <QList>

#include <functional>

// An alert presenter for tests: records every alert and answers from a script (the first button
// when the script has run out). Installed as the process's presenter while it exists.
class ScriptedAlertPresenter : public QRVAlertPresenter
{
public:
    struct State
    {
        QList<QRVAlert> shown;
        QList<int> answers;
        // Runs when an alert is shown, before it is answered.
        std::function<void(const QRVAlert &)> onShow;
    };

    // Installs a presenter that writes to state; the state must outlive the installation.
    static State &install()
    {
        static State state;
        state = State();
        QRVAlertPresenter::setSharedPresenter(std::make_unique<ScriptedAlertPresenter>(&state));
        return state;
    }

    explicit ScriptedAlertPresenter(State *state)
        : m_state(state)
    {
    }

    int runModal(const QRVAlert &alert) override
    {
        m_state->shown.append(alert);
        if (m_state->onShow)
            m_state->onShow(alert);
        return m_state->answers.isEmpty() ? QRVAlert::FirstButtonReturn : m_state->answers.takeFirst();
    }

private:
    State *m_state;
};
