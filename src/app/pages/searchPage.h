#pragma once

#include "navigation/searchOpener.h"

#include <QString>
#include <functional>
#include <optional>

namespace orvo {

// Opens the search page above the current screen, through the search opener of the running
// app's context. Note the swap: `env` carries the product-line key and `tab` the environment;
// only when both are given do they replace the previous search's values. `done` runs once the
// page has closed (with no value).
void SearchPage(const std::optional<QString> &env, const std::optional<QString> &tab,
                std::function<void()> done = {});

} // namespace orvo
