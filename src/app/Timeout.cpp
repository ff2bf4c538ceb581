/*
 * Gives TimeoutError its what() text through L, as a standard string.
 */
#include "app/Timeout.h"

#include "core/Lang.h"

namespace marlek {

TimeoutError::TimeoutError()
    : std::runtime_error(L("超過時間").toStdString()) {}

} // namespace marlek
