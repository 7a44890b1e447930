/* The controller's end of the link to its own I/O board: the board's wCom
 * stack on the serial line, its settings, its channels (Peripheral) and its
 * firmware client. One object per process, created by the hardware
 * service's start; NULL while there is none. */
#pragma once

typedef struct Hardware Hardware;

extern Hardware *g_Hardware;
