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
        // Per shown alert, the window it was a sheet on; nullptr for a modal alert.
        QList<QWidget *> windows;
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

    int runModal(const QRVAlert &alert) override { return answer(alert, nullptr); }

    void beginSheetModalForWindow(const QRVAlert &alert, QWidget *window, std::function<void(int)> completion) override
    {
        const int given = answer(alert, window);
        if (completion)
            completion(given);
    }

private:
    int answer(const QRVAlert &alert, QWidget *window)
    {
        m_state->shown.append(alert);
        m_state->windows.append(window);
        if (m_state->onShow)
            m_state->onShow(alert);
        return m_state->answers.isEmpty() ? QRVAlert::FirstButtonReturn : m_state->answers.takeFirst();
    }

    State *m_state;
};
