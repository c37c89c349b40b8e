#include "core/milestones.h"

namespace orvo {

StartupMilestones &StartupMilestones::instance()
{
    static StartupMilestones *milestones = new StartupMilestones; // lives as long as the process
    return *milestones;
}

} // namespace orvo
