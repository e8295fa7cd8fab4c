/*
 * Stands in for the shared save panel, so code that saves documents runs without a dialog:
 * requests are logged and answers are taken from a queue the test fills.
 */
#pragma once

#include "documents/DocumentSavePanel.h"

#include <QList>

#include <optional>

// A save panel that answers from a script: the next result, or cancel when there is none.
class ScriptedSavePanel : public DocumentSavePanel
{
public:
    struct State
    {
        QList<Request> requests;
        QList<std::optional<Result>> answers;
    };

    static State &install()
    {
        static State state;
        // The static object outlives a test, so leftovers are dropped here; references from
        // earlier calls see the emptied state.
        state = State();
        DocumentSavePanel::setSharedPanel(std::make_unique<ScriptedSavePanel>(&state));
        return state;
    }

    explicit ScriptedSavePanel(State *state)
        : m_state(state)
    {
    }

    std::optional<Result> runSavePanel(const Request &request, QWidget *) override
    {
        m_state->requests.append(request);
        return m_state->answers.isEmpty() ? std::nullopt : m_state->answers.takeFirst();
    }
    std::optional<QString> runOpenPanel(const QList<DocumentType> &, QWidget *) override { return std::nullopt; }

private:
    State *m_state;
};
