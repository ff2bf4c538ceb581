#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

namespace marlek {

class Bullet;
class LoginItemToggle;
class ModelDownloader;
class OnboardingView;
class PrimaryButton;
class WrappingLabel;

// The wizard's last step: three tips (the last one naming the tray only where the desktop shows
// one), the login-item switch, a note while the model is still
// downloading, and the button that ends the wizard.
class FinishStep : public QWidget {
    Q_OBJECT
public:
    static constexpr int loginItemWidth = 360;

    explicit FinishStep(OnboardingView& view, QWidget* parent = nullptr);

    LoginItemToggle* loginItem() const { return m_loginItem; }
    // Shown only while the download fetches files.
    WrappingLabel* downloadNote() const { return m_note; }
    PrimaryButton* button() const { return m_button; }
    // The last tip: how to bring the panel back.
    Bullet* reachTip() const { return m_reachTip; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QString reachText();
    void follow();
    void refresh();

    OnboardingView& m_view;
    Bullet* m_reachTip = nullptr;
    LoginItemToggle* m_loginItem = nullptr;
    WrappingLabel* m_note;
    PrimaryButton* m_button;
    QPointer<ModelDownloader> m_followed;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace marlek
