/* Signed bundles: logic programs, panel pages and fonts installed from
 * signed ZIP files, with the session "STRING(Bundles)". */
#pragma once

int Bundles_Initialize(void);   /* creates the component and its session; 0, negative failed (logged) */
