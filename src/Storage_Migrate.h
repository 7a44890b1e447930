/* Storage migration: copies identity files that older installations kept
 * on the card to the flash ("/etc/vexa", "/etc/wrap.key") and keeps them in
 * the upgrade list. Runs first thing at start-up, before the core reads any
 * of them. */
#pragma once

int Storage_Migrate_Run(void);      /* 0 */
