#include "ui/kit/Dialogs.h"

#include <QFileDialog>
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
        box.exec();
        return box.clickedButton() == accept;
    }

    QStringList chooseFiles(QWidget* parent, const FileChoice& choice) override {
        // Qt's own dialog: it shows the further places at its side, which the desktop's portal
        // dialogs would leave out.
        QFileDialog dialog(parent, choice.title, choice.folder);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setNameFilters(choice.nameFilters);
        QList<QUrl> places = dialog.sidebarUrls();
        for (const QUrl& place : choice.places) {
            if (!places.contains(place))
                places.append(place);
        }
        dialog.setSidebarUrls(places);
        if (dialog.exec() != QDialog::Accepted)
            return {};
        return dialog.selectedFiles();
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
