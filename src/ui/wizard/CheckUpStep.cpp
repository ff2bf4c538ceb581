#include "ui/wizard/CheckUpStep.h"

#include "ai/AppleIntelligence.h"
#include "core/Lang.h"
#include "core/ModelCatalog.h"
#include "core/Tier.h"
#include "ui/kit/Colors.h"
#include "ui/kit/LinearProgress.h"
#include "ui/kit/WrappingLabel.h"
#include "ui/wizard/OnboardingView.h"
#include "ui/wizard/PrimaryButton.h"
#include "ui/wizard/ScoreRing.h"
#include "ui/wizard/SpecRow.h"
#include "ui/wizard/StepColumn.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace marlek {

namespace {

constexpr int spacing = 16;

// The facts on a faintly lit rounded plate.
class FactsBox : public QWidget {
public:
    FactsBox() {
        auto* rows = new QVBoxLayout(this);
        rows->setContentsMargins(14, 14, 14, 14);
        rows->setSpacing(8);
    }
    void addRow(SpecRow* row) { static_cast<QVBoxLayout*>(layout())->addWidget(row); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath plate;
        plate.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(plate, QColor::fromRgbF(1, 1, 1, 0.05f));
    }
};

// The row of the system's name. The kinds of apps have the same word, whose English is written
// for the middle of a sentence; a row's label begins with a capital.
QString systemLabel() {
    QString label = L("系統");
    if (!label.isEmpty())
        label[0] = label[0].toUpper();
    return label;
}

QString gigabytes(qint64 value) {
    return QString::number(value) + QStringLiteral(" GB");
}

} // namespace

CheckUpStep::CheckUpStep(OnboardingView& view, QWidget* parent)
    : QWidget(parent)
    , m_view(view)
    , m_column(this, spacing, Qt::AlignHCenter)
    , m_bar(new LinearProgress)
    , m_caption(wizardText({}, 12, QFont::Normal, SystemColors::secondaryText())) {
    m_column.addSpace(26);
    m_column.addText(L("先幫你的電腦做個健檢"), 20, QFont::Bold, Qt::white);
    m_column.addText(L("看看它適合跑多大的本地 AI 模型"), 13, QFont::Normal, SystemColors::secondaryText());
    m_column.addFlexibleSpace();
    m_bar->setFixedWidth(240);
    m_column.add(m_bar);
    m_column.add(m_caption);
    m_waitSpace = m_column.addFlexibleSpace();

    connect(&view, &OnboardingView::stateChanged, this, &CheckUpStep::refresh);
    refresh();
}

QList<SpecRow*> CheckUpStep::factRows() const {
    return m_facts ? m_facts->findChildren<SpecRow*>(Qt::FindDirectChildrenOnly) : QList<SpecRow*>();
}

void CheckUpStep::refresh() {
    m_bar->setValue(m_view.scanProgress());
    m_caption->setText(m_view.scanLabel());
    // However fast the machine was read, the report waits for the bar to fill.
    if (m_view.scanDone() && !m_button)
        showReport();
    refreshSystemModel();
}

void CheckUpStep::showReport() {
    const HardwareReport& hw = *m_view.hw();
    for (QWidget* waiting : {static_cast<QWidget*>(m_bar), static_cast<QWidget*>(m_caption), m_waitSpace})
        waiting->hide();

    // The ring's line reaches 6 beyond its 150 frame, and the column's spacing counts from the
    // frame: the ring and the facts share a column of their own with the spacing less that reach.
    auto* report = new QWidget;
    auto* reportColumn = new QVBoxLayout(report);
    reportColumn->setContentsMargins(0, 0, 0, 0);
    reportColumn->setSpacing(spacing - ScoreRing::overhang);
    m_ring = new ScoreRing(ModelCatalog::score(hw), L("等級：%@", title(ModelCatalog::tier(hw))));
    reportColumn->addWidget(m_ring, 0, Qt::AlignHCenter);

    auto* facts = new FactsBox;
    facts->addRow(new SpecRow(L("晶片"), hw.chip));
    facts->addRow(new SpecRow(L("記憶體"), gigabytes(hw.memoryGB)));
    facts->addRow(
        new SpecRow(L("CPU 核心"), L("%@ 效能 + %@ 節能", hw.performanceCores, hw.efficiencyCores)));
    if (hw.gpuCores >= 1)
        facts->addRow(new SpecRow(L("GPU 核心"), QString::number(hw.gpuCores)));
    facts->addRow(new SpecRow(L("可用空間"), gigabytes(hw.freeDiskGB)));
    facts->addRow(new SpecRow(systemLabel(), hw.systemName));
    // A name, the same in every language.
    m_systemModelRow = new SpecRow(QStringLiteral("Apple Intelligence"), AppleIntelligence::statusText());
    facts->addRow(m_systemModelRow);
    m_facts = facts;
    reportColumn->addWidget(facts);

    m_column.add(report, Qt::Alignment());
    m_column.addFlexibleSpace();
    m_button = m_column.add(new PrimaryButton(L("下一步")), Qt::Alignment());
    connect(m_button, &PrimaryButton::clicked, &m_view, [view = &m_view] {
        view->prepareBrain();
        view->next();
    });
}

// The system model's status is read whenever the step is drawn anew, not kept from the check: it
// may have changed since.
void CheckUpStep::refreshSystemModel() {
    if (!m_systemModelRow)
        return;
    const QString status = AppleIntelligence::statusText();
    if (m_systemModelRow->valueLabel()->text() != status)
        m_systemModelRow->valueLabel()->setText(status);
}

void CheckUpStep::showEvent(QShowEvent* event) {
    refreshSystemModel();
    QWidget::showEvent(event);
}

void CheckUpStep::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange)
        refreshSystemModel();
    QWidget::changeEvent(event);
}

} // namespace marlek
