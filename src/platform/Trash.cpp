/*
 * Keeps the process-wide Trash. It defaults to UnavailableTrash, whose moveToTrash only throws.
 */
#include "platform/Trash.h"

namespace marlek {

namespace {
std::shared_ptr<const Trash>& installed() {
    static std::shared_ptr<const Trash> trash = std::make_shared<UnavailableTrash>();
    return trash;
}
} // namespace

const Trash& Trash::current() {
    return *installed();
}

void Trash::setCurrent(std::shared_ptr<const Trash> trash) {
    installed() = trash ? std::move(trash) : std::make_shared<UnavailableTrash>();
}

void UnavailableTrash::moveToTrash(const QString& path) const {
    // Throws before touching anything, so the item stays at `path`. The message quotes the path as
    // given.
    throw TrashError(
        QStringLiteral("Cannot move \"%1\" to the Trash: this system has no Trash.").arg(path).toStdString());
}

} // namespace marlek
