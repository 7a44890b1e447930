/* stands in until the remote shell is built */
#include "Libs/Bash/Bash.h"

/* No session is opened, so no command can be run from outside. */
int Bash_Init(void)
{
    return 0;
}

void Bash_Dispose(void)
{
}
