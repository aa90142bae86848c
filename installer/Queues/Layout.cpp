#include "installer/Queues/QueueMaker.h"

namespace installer::queues {

Layout Layout::installed()
{
    Layout layout;
    layout.projects = KELMAR_QUEUES_PROJECTS;
    layout.ppdFolder = KELMAR_QUEUES_PPD_FOLDER;
    return layout;
}

} // namespace installer::queues
