#include "support/FakeModelRunner.h"

#include "ai/ModelStore.h"
#include "core/CancelToken.h"
#include "core/Completion.h"
#include "support/Files.h"

#include <stdexcept>

namespace marlek::test {

namespace {

// Marks an outcome with no reply: the call waits until its token is cancelled.
struct Never {};

} // namespace

// Held by shared_ptr so the loader and runners keep it alive after the FakeModelRunner itself is
// gone.
struct FakeModelRunner::State {
    struct Outcome {
        std::variant<QString, std::exception_ptr, Never> what;
        std::chrono::milliseconds delay{0};
    };

    // Taken from the front, one per respond() call, across every runner in call order.
    std::deque<Outcome> outcomes;
    // Each load takes at most one error from the front; a load finds none when the queue is empty
    // and succeeds.
    std::deque<std::exception_ptr> loadErrors;
    // Read when a load starts, so a load already past that check is not held by a later
    // holdLoads().
    bool loadsHeld = false;
    bool repliesHeld = false;
    // Each waiting load or reply: set to true to let it go on, to false when it was cancelled.
    QList<Completion<bool>> waitingLoads;
    QList<Completion<bool>> waitingReplies;

    int loadsStarted = 0;
    int loadsFinished = 0;
    QStringList loadedFolders;
    int liveRunners = 0;
    QList<Call> calls;
    int repliesUnderWay = 0;
};

namespace {

// The list is swapped out before any completion is set, so the member is empty afterwards and the
// loop never iterates a list that is being changed.
void releaseAll(QList<Completion<bool>>& waiting) {
    for (Completion<bool>& completion : std::exchange(waiting, {}))
        completion.set(true);
}

// Resumes from the event loop: a real model never answers within the call. Needs no clock, so a
// test with a manual clock need not move it for an answer without delay.
QCoro::Task<> nextTurn() {
    // The queued lambda sets its copy of the completion, so the coroutine resumes only once the
    // event loop has run that lambda.
    Completion<bool> turned;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [turned]() mutable { turned.set(true); }, Qt::QueuedConnection);
    const bool ignored = co_await turned;
    Q_UNUSED(ignored);
}

// Waits `delay` on the current clock, or a turn of the event loop without one; false when the
// token was cancelled first.
QCoro::Task<bool> wait(std::chrono::milliseconds delay, CancelToken token) {
    // Only a positive delay uses the clock; zero falls through to a single turn of the event loop.
    if (delay > std::chrono::milliseconds(0)) {
        QCoro::Task<bool> sleeping = sleepFor(delay, token);
        const bool whole = co_await sleeping;
        co_return whole;
    }
    QCoro::Task<> turning = nextTurn();
    co_await turning;
    // With no delay, a cancel that comes during the turn still yields false.
    co_return !token.isCancelled();
}

// Counts a call as under way for as long as it lives.
struct UnderWay {
    // Lives in the coroutine frame, so the destructor counts the call down whether it returns or
    // throws.
    explicit UnderWay(std::shared_ptr<FakeModelRunner::State> state)
        : m_state(std::move(state)) {
        ++m_state->repliesUnderWay;
    }
    ~UnderWay() { --m_state->repliesUnderWay; }
    UnderWay(const UnderWay&) = delete;
    UnderWay& operator=(const UnderWay&) = delete;

private:
    std::shared_ptr<FakeModelRunner::State> m_state;
};

} // namespace

class FakeModelRunner::Runner : public ModelRunner {
public:
    Runner(std::shared_ptr<State> state, int number, QString folder)
        : m_state(std::move(state))
        , m_number(number)
        , m_folder(std::move(folder)) {
        ++m_state->liveRunners;
    }
    ~Runner() override { --m_state->liveRunners; }

    QCoro::Task<RunnerReply> respond(ChatTurn turn, CancelToken token) override {
        // A local copy keeps the state alive if the Runner is freed while this call is suspended.
        const std::shared_ptr<State> state = m_state;
        // Recorded before any check, so cancelled and unscripted calls still appear in calls().
        state->calls.append(Call{m_number, m_folder, turn.messages, turn.parameters});
        const UnderWay underWay(state);
        // An already cancelled token throws here, before the call waits or uses up an outcome.
        token.throwIfCancelled();

        if (state->repliesHeld) {
            Completion<bool> go;
            state->waitingReplies.append(go);
            // The registration lasts until the wait ends; a cancel sets the completion to false,
            // and releaseReplies() sets it to true.
            const CancelRegistration stopWaiting = token.onCancel([go]() mutable { go.set(false); });
            const bool released = co_await go;
            if (!released)
                throw CancelledError();
        }
        // Checked after the hold, so outcomes scripted while replies were held count.
        if (state->outcomes.empty())
            throw std::runtime_error("the fake model has no reply scripted");
        // Popped before the delay, so a cancelled call still uses up its outcome: after
        // answer("a") and answer("b"), if the first call is cancelled, the next call gets "b".
        const State::Outcome outcome = std::move(state->outcomes.front());
        state->outcomes.pop_front();

        QCoro::Task<bool> waiting = wait(outcome.delay, token);
        const bool waited = co_await waiting;
        if (!waited)
            throw CancelledError();
        if (std::holds_alternative<Never>(outcome.what)) {
            Completion<bool> cancelled;
            const CancelRegistration onCancel =
                token.onCancel([cancelled]() mutable { cancelled.set(true); });
            const bool ignored = co_await cancelled;
            Q_UNUSED(ignored);
        }
        // Drops a reply whose token was cancelled during the last wait, and ends a Never outcome
        // with CancelledError.
        token.throwIfCancelled();
        if (const auto* error = std::get_if<std::exception_ptr>(&outcome.what))
            std::rethrow_exception(*error);
        // QString is the only alternative left once Never and errors are handled.
        co_return RunnerReply{.text = std::get<QString>(outcome.what)};
    }

private:
    std::shared_ptr<State> m_state;
    int m_number;
    QString m_folder;
};

FakeModelRunner::FakeModelRunner()
    : m_state(std::make_shared<State>()) {}

ModelRunnerLoader FakeModelRunner::loader() const {
    // The lambda captures its own copy of the shared state, which is why the loader may outlive
    // the fake.
    return [state = m_state](QString folder) -> QCoro::Task<std::shared_ptr<ModelRunner>> {
        ++state->loadsStarted;
        state->loadedFolders.append(folder);
        if (state->loadsHeld) {
            Completion<bool> go;
            state->waitingLoads.append(go);
            const bool released = co_await go;
            // A held load has no cancel path, so it ends only when releaseLoads() runs.
            Q_UNUSED(released);
        } else {
            QCoro::Task<> turning = nextTurn();
            co_await turning;
        }
        if (!state->loadErrors.empty()) {
            const std::exception_ptr error = state->loadErrors.front();
            state->loadErrors.pop_front();
            std::rethrow_exception(error);
        }
        // Only successful loads are numbered: if the first load fails and the second succeeds,
        // loadsStarted() is 2 and the runner is number 1.
        const int number = ++state->loadsFinished;
        co_return std::make_shared<Runner>(state, number, folder);
    };
}

void FakeModelRunner::answer(QString reply, std::chrono::milliseconds delay) {
    m_state->outcomes.push_back({std::move(reply), delay});
}

void FakeModelRunner::fail(std::exception_ptr error, std::chrono::milliseconds delay) {
    m_state->outcomes.push_back({std::move(error), delay});
}

void FakeModelRunner::neverAnswer() {
    m_state->outcomes.push_back({Never{}, {}});
}

void FakeModelRunner::failNextLoad(std::exception_ptr error) {
    m_state->loadErrors.push_back(std::move(error));
}

void FakeModelRunner::holdLoads() {
    m_state->loadsHeld = true;
}

void FakeModelRunner::releaseLoads() {
    // The flag is cleared before the release, so loads starting from now on no longer wait.
    m_state->loadsHeld = false;
    releaseAll(m_state->waitingLoads);
}

void FakeModelRunner::holdReplies() {
    m_state->repliesHeld = true;
}

void FakeModelRunner::releaseReplies() {
    m_state->repliesHeld = false;
    releaseAll(m_state->waitingReplies);
}

int FakeModelRunner::loadsStarted() const {
    return m_state->loadsStarted;
}

int FakeModelRunner::loadsFinished() const {
    return m_state->loadsFinished;
}

QStringList FakeModelRunner::loadedFolders() const {
    return m_state->loadedFolders;
}

int FakeModelRunner::liveRunners() const {
    return m_state->liveRunners;
}

QList<FakeModelRunner::Call> FakeModelRunner::calls() const {
    return m_state->calls;
}

int FakeModelRunner::repliesUnderWay() const {
    return m_state->repliesUnderWay;
}

::testing::AssertionResult installModel(const LocalModel& model) {
    // Writes an empty marker file and no weights.
    return writeFile(ModelStore::markerPath(model), {});
}

} // namespace marlek::test
