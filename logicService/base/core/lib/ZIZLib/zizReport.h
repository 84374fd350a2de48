#pragma once
// Reports of the base library (fatal checks and warnings), console output and
// number parsing: they live with the trace facility (zizTraceReport.h); this
// header adds the check macro of the base library.
#include <cstdarg>
#include <cstdint>
#include "xBaseLinux.h"
#include "zizTraceReport.h"

// A failed check of our own invariants: reports the expression and ends the
// process. The expression travels as an argument, so a '%' in it is harmless.
#define chASSERT_AT(szFile, expr)                                                                            \
    do                                                                                                       \
    {                                                                                                        \
        if (!(expr))                                                                                         \
            zizErrorMessage(szFile, __LINE__, "%s", #expr);                                                  \
    } while (0)

// A failed check whose report is a fixed text of the system's own where that
// text is not the expression tested (the expression cannot be written so that
// it reads as the text). Everywhere else chASSERT_AT serves.
#define chASSERT_SAYS(szFile, expr, szText)                                                                  \
    do                                                                                                       \
    {                                                                                                        \
        if (!(expr))                                                                                         \
            zizErrorMessage(szFile, __LINE__, "%s", szText);                                                 \
    } while (0)
