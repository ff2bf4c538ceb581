#pragma once

#include <QHash>
#include <cstddef>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace marlek::test {

// Each change alters one field of a copy of `base`: every changed copy must compare unequal to
// `base` and hash differently, so that a field left out of == or of qHash shows. A failure names
// the change by its place in the list, counted from 1.
template <typename T>
void expectEachChangeDiffers(const T& base, const std::vector<std::function<void(T&)>>& changes) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
        T changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "change " << i + 1;
        EXPECT_NE(qHash(changed), qHash(base)) << "change " << i + 1;
    }
}

} // namespace marlek::test
