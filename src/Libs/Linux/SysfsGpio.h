/* GPIO lines through the Linux sysfs interface: "/sys/class/gpio/export" and
 * each line's "gpio%d/direction", "gpio%d/active_low" and "gpio%d/value".
 * Paths go through Platform_Path. An open line is a descriptor on its value
 * file. Results are 0 or a negative error number. */
#pragma once

#include <stdint.h>

/* Exports the line and sets its direction and inversion; a line already
 * exported counts as exported. -22 negative gpio, else the failing step's
 * error (logged). */
int SysfsGpio_Export(int32_t gpio, uint8_t output, uint8_t activeLow);
int SysfsGpio_Open(int32_t gpio);                   /* descriptor, or negative error (logged); -22 negative gpio */
int SysfsGpio_Read(int fd);                         /* 1, 0 for "0"; -5 nothing read, -9 negative fd */
int SysfsGpio_Write(int fd, int32_t level);         /* "1" or "0"; 0, negative error, -9 negative fd */
void SysfsGpio_Close(int fd);
/* Writes the text to a platform path (Platform_Path applied here):
 * 0, negative error, -5 short write. */
int SysfsGpio_WriteAttr(const char *path, const char *text);
