#include "util/args.h"

// The records are plain data; this unit only anchors the meta-object code of AppRecord.
