#pragma once

// Below everything: it must not reach up to a screen.
#include "pages/screen.h"
