#include "platform/linux/wayland/KGlobalAccelHotKey.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <algorithm>

namespace marlek {

namespace {

const QString service = QStringLiteral("org.kde.kglobalaccel");
const QString path = QStringLiteral("/kglobalaccel");
const QString interface = QStringLiteral("org.kde.KGlobalAccel");
// The service may be starting with the session; it still answers within this.
constexpr int timeoutMs = 5000;

// The service's flags of setShortcut.
constexpr uint setPresent = 2; // the program is running and wants the presses
constexpr uint isDefault = 8;  // the keys are the action's default, shown as such in the settings

QDBusMessage call(const QDBusConnection& bus, const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, timeoutMs);
}

} // namespace

KGlobalAccelHotKey::KGlobalAccelHotKey(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus)) {}

QStringList KGlobalAccelHotKey::actionId() {
    return {QStringLiteral(VESK_BUNDLE_ID), QStringLiteral("show-panel"), QStringLiteral("MARLEK Vesk"),
            QStringLiteral("MARLEK Vesk")};
}

int KGlobalAccelHotKey::combination() {
    return int(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier) | Qt::Key_S;
}

bool KGlobalAccelHotKey::register_(std::function<void()> handler) {
    m_handler = std::move(handler);
    if (!m_bus.isConnected())
        return false;
    const QDBusMessage registered = call(m_bus, QStringLiteral("doRegister"), {actionId()});
    if (registered.type() != QDBusMessage::ReplyMessage)
        return false;
    const QVariant keys = QVariant::fromValue(QList<int>{combination()});
    (void)call(m_bus, QStringLiteral("setShortcut"), {actionId(), keys, isDefault});
    // Without "no autoloading" the service keeps the keys it has for the action (the user's choice,
    // made in the settings) and answers with those; ours only where it has none yet.
    const QDBusMessage active = call(m_bus, QStringLiteral("setShortcut"), {actionId(), keys, setPresent});
    if (active.type() != QDBusMessage::ReplyMessage || active.arguments().isEmpty())
        return false;
    const auto held = qdbus_cast<QList<int>>(active.arguments().constFirst());
    const bool any = std::any_of(held.begin(), held.end(), [](int key) { return key != 0; });
    return any && listen();
}

bool KGlobalAccelHotKey::listen() {
    if (m_listening)
        return true;
    const QDBusMessage component = call(m_bus, QStringLiteral("getComponent"), {actionId().constFirst()});
    if (component.type() != QDBusMessage::ReplyMessage || component.arguments().isEmpty())
        return false;
    const QString componentPath = qdbus_cast<QDBusObjectPath>(component.arguments().constFirst()).path();
    // Naming the service makes the bus deliver the signal only when its owner sends it.
    m_listening = m_bus.connect(service, componentPath, QStringLiteral("org.kde.kglobalaccel.Component"),
                                QStringLiteral("globalShortcutPressed"), this,
                                SLOT(pressed(QString, QString, qlonglong)));
    return m_listening;
}

void KGlobalAccelHotKey::pressed(const QString& component, const QString& action, qlonglong) {
    const QStringList ours = actionId();
    if (component == ours[0] && action == ours[1] && m_handler)
        m_handler();
}

} // namespace marlek
