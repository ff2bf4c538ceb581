#pragma once

#include "ai/ModelDownloader.h"
#include "ui/wizard/StepColumn.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

namespace marlek {

class LinearProgress;
class PlainButton;
class OnboardingView;
class PrimaryButton;
class WrappingLabel;

// The wizard's download step: the model's download as it runs, phase by phase, with what the user
// can do in each: cancel it or go on setting up while it runs; go on once it is done; retry or
// fall back to the rules after a failure; download again or fall back after a cancel.
//
// It shows the wizard's downloader (or another window's download of the same model, which the
// wizard shows instead of fetching the model twice) and follows every change it publishes.
class DownloadStep : public QWidget {
    Q_OBJECT
public:
    // What the step shows, by the downloader's phase.
    enum class Content { progress, done, failed, cancelled };
    static Content contentFor(const ModelDownloader::Phase& phase);

    explicit DownloadStep(OnboardingView& view, QWidget* parent = nullptr);

    Content content() const { return m_content; }
    // The parts of the current content; those of other contents are null.
    LinearProgress* bar() const { return m_bar; }
    WrappingLabel* caption() const { return m_caption; }
    WrappingLabel* message() const { return m_message; }
    PrimaryButton* primaryButton() const { return m_primary; }
    // The plain buttons of the current content, in order.
    const QList<PlainButton*>& buttons() const { return m_buttons; }

private:
    void follow();
    void refresh();
    void build(Content content);
    PlainButton* plainButton(const QString& title, void (OnboardingView::*action)());

    OnboardingView& m_view;
    StepColumn m_column;
    WrappingLabel* m_name;
    bool m_built = false;
    Content m_content = Content::progress;
    QList<QWidget*> m_parts; // the widgets of the current content, in the column
    LinearProgress* m_bar = nullptr;
    WrappingLabel* m_caption = nullptr;
    WrappingLabel* m_message = nullptr;
    PrimaryButton* m_primary = nullptr;
    QList<PlainButton*> m_buttons;
    QPointer<ModelDownloader> m_followed;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace marlek
