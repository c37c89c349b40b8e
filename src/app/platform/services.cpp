/*
 * Answers which system the program runs on, fixed at compile time by Qt's macros.
 */
#include "platform/services.h"

namespace orvo {

bool NativeOsQuery::isAndroid() const
{
#ifdef Q_OS_ANDROID
    return true;
#else
    return false;
#endif
}

bool NativeOsQuery::isIOS() const
{
#ifdef Q_OS_IOS
    return true;
#else
    return false;
#endif
}

} // namespace orvo
