#pragma once

// Former name of componentview.h (it clashed with HomeListState::CardView); kept while the
// card and list tests still include it.
#include "support/componentview.h"
#include "support/records.h"
