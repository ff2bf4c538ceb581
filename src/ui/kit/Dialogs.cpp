/*
 * Supplies the default dialogs, a question box and the application chooser, behind one
 * process-wide replaceable slot. current returns whatever setCurrent stored last, and passing null
 * to setCurrent restores the default.
 */
#include "ui/kit/Dialogs.h"

#include "ui/kit/AppChooser.h"

#include <QMessageBox>
#include <QPushButton>

namespace marlek {

namespace {

class DesktopDialogs : public Dialogs {
public:
    bool confirm(QWidget* parent, const Alert& alert) override {
        QMessageBox box(parent);
        box.setIcon(QMessageBox::Question);
        box.setWindowModality(Qt::WindowModal);
        box.setText(alert.message);
        box.setInformativeText(alert.informative);
        box.setTextFormat(Qt::PlainText);
        QPushButton* accept = box.addButton(alert.accept, QMessageBox::AcceptRole);
        QPushButton* reject = box.addButton(alert.reject, QMessageBox::RejectRole);
        box.setDefaultButton(accept);
        box.setEscapeButton(reject);
        // exec blocks until the user answers; Esc and closing the box pick the escape button, so
        // only the accept button yields true.
        box.exec();
        return box.clickedButton() == accept;
    }

    QStringList chooseApplications(QWidget* parent, const AppChoice& choice) override {
        AppChooser chooser(choice.apps, parent);
        chooser.setWindowTitle(choice.title);
        // A cancelled chooser answers with an empty list, never a partial choice.
        if (chooser.exec() != QDialog::Accepted)
            return {};
        return chooser.chosen();
    }
};

std::shared_ptr<Dialogs>& installed() {
    static std::shared_ptr<Dialogs> dialogs = std::make_shared<DesktopDialogs>();
    return dialogs;
}

} // namespace

Dialogs& Dialogs::current() {
    return *installed();
}

void Dialogs::setCurrent(std::shared_ptr<Dialogs> dialogs) {
    installed() = dialogs ? std::move(dialogs) : std::make_shared<DesktopDialogs>();
}

} // namespace marlek
