/* stands in until the core record, its start-up and its pass are built */
#include "VaruRori.h"

VaruRori g_VaruRori;
