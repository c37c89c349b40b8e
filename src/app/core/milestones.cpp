/*
 * Reaches the milestones through whichever object set is current.
 */
#include "core/milestones.h"

#include "core/appObjects.h"

namespace orvo {

StartupMilestones &StartupMilestones::instance()
{
    return AppObjects::current().milestones();
}

} // namespace orvo
