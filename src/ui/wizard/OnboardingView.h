#pragma once

#include "ai/ModelDownloader.h"
#include "app/EngineChoice.h"
#include "core/AppSnapshot.h"
#include "core/CancelToken.h"
#include "core/HardwareReport.h"
#include "core/LocalModel.h"

#include <QEasingCurve>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>

namespace marlek {

class AppModel;
class StepIndicator;
class StepStack;

// The first-run wizard: the main window's content until the settings say onboarded. In six steps
// it greets the user (0), checks the machine (1), recommends an AI engine (2), downloads a local
// model with the user's consent (3), sets up the protection list (4) and ends by marking the
// settings onboarded (5). It only moves forward.
//
// A fixed 440 × 600 frame in the dark appearance on a grey gradient from top to bottom: the row
// of step marks, then the current step's page, which slides in from the trailing edge as the old
// one fades out.
//
// The wizard's state is its own and starts afresh with every new wizard; what it keeps goes into
// the controller's settings, each change one write of the whole settings value. Its downloader is
// made through the process's ModelDownloadKeeper, which takes it over when the wizard ends, so a
// download goes on after the wizard has gone. A model that another window of the process is
// already downloading is not fetched a second time: the wizard shows that download instead.
//
// The operations below are what the steps' controls call; tests call them too.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    static constexpr int frameWidth = 440;
    static constexpr int frameHeight = 600;
    // Space above the step marks.
    static constexpr int indicatorTop = 22;
    // next(): ease-in-out over this long.
    static constexpr int nextMilliseconds = 250;
    // The motion of a step change made without a duration of its own (from the engine choice
    // straight to the protection list): the interface's default, a critically damped spring.
    static constexpr double defaultSpringResponse = 0.55;
    // The check-up: this many ticks of this long, then the report.
    static constexpr int scanTicks = 20;
    static constexpr std::chrono::milliseconds scanTick{70};

    explicit OnboardingView(AppModel& model, QWidget* parent = nullptr);
    ~OnboardingView() override;

    AppModel& model() const { return m_model; }

    // --- the wizard's state ------------------------------------------------------------------

    // The step titles, one per step mark (not displayed).
    static QStringList steps();
    int step() const { return m_step; }
    const std::optional<HardwareReport>& hw() const { return m_hw; }
    double scanProgress() const { return m_scanProgress; }
    EngineChoice choice() const { return m_choice; }
    const std::optional<LocalModel>& pickedModel() const { return m_pickedModel; }
    bool consent() const { return m_consent; }
    // The bundle identifiers ticked on the protection step (`protected` is a C++ keyword).
    const QSet<QString>& protected_() const { return m_protected; }
    const QList<AppSnapshot>& running() const { return m_running; }
    // The download the wizard shows: its own, or another window's download of the same model.
    ModelDownloader& downloader() const { return *m_downloader; }
    const std::shared_ptr<ModelDownloader>& downloaderHandle() const { return m_downloader; }

    // --- steps 0 and 1 -----------------------------------------------------------------------

    // One step on, over 0.25 s ease-in-out. No upper bound.
    void next();
    // Starts the check-up: the machine report at once, then twenty ticks of 70 ms on the
    // process's clock, after which the report is shown. Meanwhile a processor with fast kernels is
    // measured for how long a press would wait for each model (shown once both have ended). Once
    // per wizard; later calls do nothing.
    void startScan();
    // The caption under the check-up's bar.
    QString scanLabel() const { return scanLabel(m_scanProgress); }
    static QString scanLabel(double progress);
    // Whether the check-up has ended: the report is in and the bar is full.
    bool scanDone() const { return m_hw && m_scanProgress >= 1; }
    // Preselects the engine for step 2 from the report and the press estimates (nothing without a
    // report).
    void prepareBrain();
    // The estimates of a press's seconds per model id that the check-up waited for (empty when
    // nothing was measured).
    static QHash<QString, double> pressSeconds();

    // --- step 2, the engine ------------------------------------------------------------------

    // The catalogue's models whose memory need the machine meets, in catalogue order.
    QList<LocalModel> fittingModels() const;
    // A local model is chosen and is not on the disk yet.
    bool downloadNeeded() const;
    QString brainButtonTitle() const;
    bool brainCanContinue() const;
    void setChoice(EngineChoice choice);
    // Another model from the menu: it becomes the picked one and the choice is local; consent
    // stays as it is.
    void pickModel(const LocalModel& model);
    void setConsent(bool consent);
    // The step's button: writes the engine, then (for a local model) the model id, and goes on to
    // the download or straight to the protection list.
    void continueFromBrain();

    // --- step 3, the download ----------------------------------------------------------------

    // The caption under the download's bar; the same in both languages except while verifying.
    static QString progressCaption(const ModelDownloader::Phase& phase, double receivedMB, double totalMB,
                                   double fraction);
    void cancelDownload();
    // Goes on to the protection list while the download runs.
    void keepSettingUp();
    // After a finished download: warms up the AI, then the protection list.
    void nextAfterDownload();
    // "Retry" and "Download again": the picked model from the start.
    void retryDownload();
    // Both fall-backs: the engine becomes the rules alone (the model id stays), then the
    // protection list.
    void useRulesForNow();

    // --- steps 4 and 5 -----------------------------------------------------------------------

    // Lists the running apps other than the system's own and ticks the saved protection list
    // together with the running apps suggested for it.
    void loadRunning();
    void setProtected(const QString& bundleID, bool on);
    // The protection step's button: saves the ticks as the protection list, then the last step.
    void saveProtection();
    // The finish step's note while the download is still fetching files, else none.
    static std::optional<QString> downloadNote(const ModelDownloader& downloader);
    // "Start": marks the settings onboarded and hands the downloader to the keeper.
    void finish();

    // --- parts ---------------------------------------------------------------------------------

    StepIndicator* indicator() const { return m_indicator; }
    StepStack* stack() const { return m_stack; }
    // The current step's page.
    QWidget* page() const;

    QSize sizeHint() const override { return {frameWidth, frameHeight}; }

Q_SIGNALS:
    // Any of the wizard's state changed (the shown downloader included).
    void stateChanged();
    void stepChanged(int step);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void goTo(int step, const QEasingCurve& curve, int milliseconds);
    QWidget* makePage(int step);
    // Shows the download of `model`: another window's when one is fetching it, else the wizard's
    // own downloader, started on it.
    void beginDownload(const LocalModel& model);
    void setScanProgress(double progress);
    static QCoro::Task<> scan(QPointer<OnboardingView> self, CancelToken lifetime);

    AppModel& m_model;
    std::shared_ptr<ModelDownloader> m_own;        // the wizard's own downloader
    std::shared_ptr<ModelDownloader> m_downloader; // the one shown
    int m_step = 0;
    std::optional<HardwareReport> m_hw;
    double m_scanProgress = 0;
    EngineChoice m_choice = EngineChoice::rulesOnly;
    std::optional<LocalModel> m_pickedModel;
    bool m_consent = false;
    QSet<QString> m_protected;
    QList<AppSnapshot> m_running;

    bool m_scanStarted = false;
    StepIndicator* m_indicator;
    StepStack* m_stack;
    // Cancelled when the wizard goes, so that the check-up's sleeping task wakes up and ends.
    CancelToken m_lifetime;
};

} // namespace marlek
