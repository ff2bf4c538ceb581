/*
 * Shows a model download as one of four contents chosen from the downloader's phase. follow
 * attaches to whichever downloader the view currently shows and reconnects only when that object
 * changes; refresh picks the content, rebuilds only when it differs from the last, then writes the
 * bar, caption and failure text. build removes the previous content's widgets, listed in m_parts,
 * and nulls every part pointer before making the new ones, so refresh and the accessors only ever
 * reach widgets of the content on screen.
 */
#include "ui/wizard/DownloadStep.h"

#include "core/Lang.h"
#include "ui/kit/Colors.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/LinearProgress.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/WrappingLabel.h"
#include "ui/wizard/OnboardingView.h"
#include "ui/wizard/PlainButton.h"
#include "ui/wizard/PrimaryButton.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace marlek {

// Only done, failed and cancelled have contents of their own; idle, listing, downloading and
// verifying all show the progress content.
DownloadStep::Content DownloadStep::contentFor(const ModelDownloader::Phase& phase) {
    using Kind = ModelDownloader::Phase::Kind;
    switch (phase.kind) {
    case Kind::done:
        return Content::done;
    case Kind::failed:
        return Content::failed;
    case Kind::cancelled:
        return Content::cancelled;
    case Kind::idle:
    case Kind::listing:
    case Kind::downloading:
    case Kind::verifying:
        break;
    }
    // The four running kinds leave the switch by break and end here.
    return Content::progress;
}

DownloadStep::DownloadStep(OnboardingView& view, QWidget* parent)
    : QWidget(parent)
    , m_view(view)
    , m_column(this, 18, Qt::AlignHCenter) {
    m_column.addSpace(26);
    m_column.addText(L("正在下載 AI 模型"), 20, QFont::Bold, Qt::white);
    // The catalogue's name, as it stands.
    m_name = m_column.addText(view.pickedModel() ? view.pickedModel()->displayName : QString(), 13,
                              QFont::Normal, SystemColors::secondaryText());
    m_column.addFlexibleSpace();
    // Each state change runs follow again, which may move the step to another downloader.
    connect(&view, &OnboardingView::stateChanged, this, &DownloadStep::follow);
    follow();
}

void DownloadStep::follow() {
    // m_followed is a QPointer, so a destroyed downloader reads as null and the next one is always
    // connected afresh.
    ModelDownloader* shown = &m_view.downloader();
    if (shown != m_followed) {
        // The old connections are cut and the list emptied in one step, so the old downloader's
        // signals stop refreshing this step.
        for (const QMetaObject::Connection& connection : std::exchange(m_connections, {}))
            disconnect(connection);
        m_followed = shown;
        // Every one of these four signals leads to a full refresh; each may change the content,
        // the bar or the caption.
        for (auto signal : {&ModelDownloader::phaseChanged, &ModelDownloader::receivedMBChanged,
                            &ModelDownloader::totalMBChanged, &ModelDownloader::fractionChanged})
            m_connections.append(connect(shown, signal, this, &DownloadStep::refresh));
    }
    // Rewritten on each state change, since the picked model may have changed since the step was
    // made.
    m_name->setText(m_view.pickedModel() ? m_view.pickedModel()->displayName : QString());
    refresh();
}

void DownloadStep::refresh() {
    const ModelDownloader& downloader = m_view.downloader();
    const Content content = contentFor(downloader.phase());
    // m_built forces the first build even though m_content already starts as progress.
    if (!m_built || content != m_content)
        build(content);
    // A bar, and with it a caption, exist only in the progress content.
    if (m_bar) {
        m_bar->setValue(downloader.fraction());
        m_caption->setText(OnboardingView::progressCaption(downloader.phase(), downloader.receivedMB(),
                                                           downloader.totalMB(), downloader.fraction()));
    }
    // A message exists only in the failed content; its text comes from the phase's own message.
    if (m_message)
        m_message->setText(L("下載失敗：%@", downloader.phase().message));
}

// The action is a member of the view, such as &OnboardingView::retryDownload, called on the view
// when the button is clicked.
PlainButton* DownloadStep::plainButton(const QString& title, void (OnboardingView::*action)()) {
    auto* button = new PlainButton(title);
    connect(button, &PlainButton::clicked, &m_view, [view = &m_view, action] { (view->*action)(); });
    m_buttons.append(button);
    return button;
}

void DownloadStep::build(Content content) {
    for (QWidget* part : std::exchange(m_parts, {})) {
        // A button of the old content may be the one being clicked: it goes after the click.
        part->hide();
        // Hidden at once so the old content vanishes now; deleted only once the event loop runs
        // again, after any click handler still on its stack has returned.
        part->deleteLater();
    }
    // Nulled so refresh and the accessors never reach widgets about to be deleted.
    m_bar = nullptr;
    m_caption = nullptr;
    m_message = nullptr;
    m_primary = nullptr;
    m_buttons.clear();
    m_built = true;
    m_content = content;

    // Every part goes both into the column and into m_parts, so the next build removes it; no
    // alignment lets the column use its own.
    const auto add = [this](QWidget* part, std::optional<Qt::Alignment> alignment = std::nullopt) {
        m_column.addWidget(part, alignment);
        m_parts.append(part);
    };
    const auto buttonRow = [&](PlainButton* first, PlainButton* second) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(first);
        layout->addWidget(second);
        return row;
    };

    switch (content) {
    case Content::progress: {
        m_bar = new LinearProgress;
        m_bar->setFixedWidth(280);
        add(m_bar);
        m_caption = new WrappingLabel;
        m_caption->setFont(Fonts::monospaced(12));
        m_caption->setAlignment(Qt::AlignHCenter);
        setTextColor(m_caption, SystemColors::secondaryText());
        add(m_caption);
        add(wizardText(L("可以先往下設定，下載會在背景繼續。"), 11, QFont::Normal,
                       SystemColors::secondaryText()));
        // Spaces are recorded too, or each rebuild would leave another one in the column.
        m_parts.append(m_column.addFlexibleSpace());
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(plainButton(L("取消下載"), &OnboardingView::cancelDownload));
        // The stretch puts the cancel button at the left edge and the primary button at the right.
        layout->addStretch(1);
        m_primary = new PrimaryButton(L("邊下載邊設定"));
        m_primary->setFixedWidth(200);
        layout->addWidget(m_primary);
        connect(m_primary, &PrimaryButton::clicked, &m_view, [view = &m_view] { view->keepSettingUp(); });
        // An empty alignment lets the row take the column's full width, which the stretch needs.
        add(row, Qt::Alignment());
        break;
    }
    case Content::done: {
        add(new SymbolView(QStringLiteral("checkmark.circle.fill"), 54, SystemColors::green()));
        add(wizardText(L("下載完成，已通過檔案驗證"), 14, QFont::DemiBold, Qt::white));
        m_parts.append(m_column.addFlexibleSpace());
        m_primary = new PrimaryButton(L("下一步"));
        connect(m_primary, &PrimaryButton::clicked, &m_view, [view = &m_view] { view->nextAfterDownload(); });
        add(m_primary, Qt::Alignment());
        break;
    }
    case Content::failed: {
        add(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 40, SystemColors::orange()));
        m_message = wizardText({}, 12, QFont::Normal, Qt::white);
        add(m_message);
        PlainButton* retry = plainButton(L("重試"), &OnboardingView::retryDownload);
        PlainButton* rules = plainButton(L("先用規則，之後再下載"), &OnboardingView::useRulesForNow);
        // Only the row goes into m_parts; the two buttons are its children and are deleted with
        // it.
        add(buttonRow(retry, rules));
        break;
    }
    case Content::cancelled: {
        add(wizardText(L("已取消下載"), 13, QFont::Normal, SystemColors::secondaryText()));
        PlainButton* again = plainButton(L("重新下載"), &OnboardingView::retryDownload);
        PlainButton* rules = plainButton(L("先用規則"), &OnboardingView::useRulesForNow);
        add(buttonRow(again, rules));
        break;
    }
    }
}

} // namespace marlek
