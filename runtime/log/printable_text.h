// Moved to the portable layer; this name stays for code that still includes it here.
#pragma once
#include "portable/printable_text.h"
