#pragma once

#include "app/EngineChoice.h"
#include "core/HardwareReport.h"
#include "core/LocalModel.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;

namespace marlek {

class AppModel;
class FormSection;
class LinearProgress;
class ModelDownloader;
class SettingsDownload;

// The settings window's AI tab: which engine a press asks, whether the system model is available,
// what class of machine this is, and the downloadable local models: download one with the user's
// consent, follow and cancel its progress, delete an installed one, and select the model the local
// engine uses. A download started here makes its model the chosen engine when it finishes.
//
// The machine report and the store's answers are read afresh whenever the rows are built: when
// the tab is shown, when a download changes phase and after a download or a deletion. Never while
// painting. The recommended model also depends on how long a press would wait for each model on
// this machine: measured once per process (by the wizard's check-up, or when this tab is first
// shown); until then no model is marked recommended.
class BrainSettings : public QWidget {
    Q_OBJECT
public:
    explicit BrainSettings(AppModel& model, QWidget* parent = nullptr);
    ~BrainSettings() override;

    // One model's row as it is shown now. A part the row does not show is null.
    struct Row {
        QWidget* row = nullptr;
        QAbstractButton* mark = nullptr; // filled when the settings select this model
        QLabel* name = nullptr;
        QLabel* caption = nullptr; // size and memory, and whether it is recommended
        LinearProgress* progress = nullptr;
        QPushButton* cancel = nullptr;
        QLabel* installed = nullptr;
        QPushButton* remove = nullptr;
        QPushButton* download = nullptr;
        bool selected = false;
    };
    Row row(const QString& modelID) const;
    // The rows' identities in order: each model's id, a hyphen and the refresh count.
    QStringList rowIdentities() const;

    QAbstractButton* engineButton(EngineChoice choice) const;
    QLabel* systemModelStatus() const { return m_systemStatus; }
    QLabel* machine() const { return m_machine; }
    // Shown only while the tab's downloader has failed.
    QLabel* failureLine() const { return m_failure; }

    // The tab's download: its downloader and the model it fetches for the tab.
    SettingsDownload& download() const { return *m_download; }
    const std::optional<QString>& downloadingID() const;
    int refreshCount() const { return m_refresh; }

    // What the controls do.
    void confirmDownload(const LocalModel& model);
    void cancelDownload(const LocalModel& model);
    void remove(const LocalModel& model);
    void select(const LocalModel& model);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void buildRows();
    void showSettings();
    void showProgress();
    // The download that fetches this model now, this tab's or another window's, if any.
    ModelDownloader* fetching(const LocalModel& model) const;
    Row makeRow(const LocalModel& model, const std::optional<LocalModel>& recommended);
    // Waits for this machine's press estimates, then builds the rows again (if the tab still lives).
    static QCoro::Task<> awaitPressEstimate(QPointer<BrainSettings> self);

    AppModel& m_model;
    std::shared_ptr<ModelDownloader> m_downloader;
    SettingsDownload* m_download;
    int m_refresh = 0;

    QButtonGroup* m_engines;
    QLabel* m_systemStatus;
    QLabel* m_machine;
    FormSection* m_models;
    QWidget* m_failureRow;
    QLabel* m_failure;
    QList<LocalModel> m_catalogue;
    QHash<QString, Row> m_rows;
    QStringList m_identities;
};

} // namespace marlek
