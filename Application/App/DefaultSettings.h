#pragma once
#include <QString>

// Copies the SIP stack's shipped account defaults (the codecs a fresh install
// offers among them) into its configuration folder where the user has no
// file yet; never overwrites. The files are the user's only (0600). Returns
// the number of files copied.
int seedSipDefaults(const QString& bundleFolder, const QString& configFolder);
