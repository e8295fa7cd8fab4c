/*
 * Stands in for the password dialogue in a test. install() puts a prompter in the process-wide
 * slot and hands back the State it works on, so the test fills in answers before the call and
 * reads the recorded reasons after it.
 */
#pragma once

#include "app/QRVApplicationDelegate.h"
#include "app/QRVPasswordPrompter.h"
#include "platform/Error.h"

#include <QList>
#include <QStringList>

// A password prompter for tests: answers from a script (none: cancelled) and records each reason.
class ScriptedPasswordPrompter : public QRVPasswordPrompter
{
public:
    struct State
    {
        QList<std::optional<QString>> answers;
        QStringList reasons;
        // When set, no prompt can be shown, for this reason.
        QString unavailable;
    };

    static State &install()
    {
        // The state is static, so a second install() also empties what a reference from the first
        // one shows.
        static State state;
        state = State();
        QRVPasswordPrompter::setSharedPrompter(std::make_unique<ScriptedPasswordPrompter>(&state));
        return state;
    }

    explicit ScriptedPasswordPrompter(State *state)
        : m_state(state)
    {
    }

    bool canPrompt(Error *error) const override
    {
        if (m_state->unavailable.isEmpty())
            return true;
        setError(error, Error(QRVApplicationDelegate::LocalAuthenticationErrorDomain,
                              QRVApplicationDelegate::NotInteractive,
                              {{Error::LocalizedDescriptionKey, m_state->unavailable}}));
        return false;
    }

    std::optional<QString> passwordForReason(const QString &, const QString &reason) override
    {
        m_state->reasons.append(reason);
        // takeFirst uses the answer up: with one scripted password the first call returns it and
        // the second returns nullopt.
        return m_state->answers.isEmpty() ? std::nullopt : m_state->answers.takeFirst();
    }

private:
    State *m_state;
};
