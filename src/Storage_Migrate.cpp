/* stands in until the storage migration is built */
#include "Storage_Migrate.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "Storage";

/* Copies nothing: the identity files stay where they are. */
int Storage_Migrate_Run(void)
{
    NLOG_WRN(TAG, "migrate: storage migration is not available in this build, nothing copied");
    return 0;
}
