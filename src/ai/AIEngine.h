#pragma once

#include "core/AISuggestion.h"
#include "core/AppSnapshot.h"
#include "core/CancelToken.h"
#include "core/Scenario.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace marlek {

// An AI that suggests quit or keep per app. The controller reaches every engine only through this
// interface. Main thread.
class AIEngine {
public:
    virtual ~AIEngine() = default;

    // The engine's display name.
    virtual QString label() const = 0;

    // Suggestions for apps of `apps`; an app without one is left to the rules. Throws AIError, or the
    // model's own errors. Cancelling `token` (the caller's time limit ran out) asks the engine to stop
    // early; its result is then discarded.
    virtual QCoro::Task<QList<AISuggestion>> suggest(QList<AppSnapshot> apps, Scenario scenario, QString note,
                                                     CancelToken token = CancelToken()) = 0;
};

} // namespace marlek
