/* The remote shell: the session "STRING(BASH)" on which an owner runs a
 * command on the board and gets its standard output back. */
#pragma once

int Bash_Init(void);            /* 0 (also when no session could be spawned), 1 already initialized, -1 no memory */
void Bash_Dispose(void);        /* nothing: the session lives until the process ends */
