#pragma once
// The program's ties to the core: the bridge table filled with the core's
// entry points, the core's notifications re-posted on the user interface's
// notification centre (on the GUI thread), and the shipped defaults put in
// place before the core starts.
#include <QString>

// Fills CoreBridge::shared() with the core's entry points.
void installCoreBridge();
// Re-posts every notification of the core's centre on ui::NotificationCenter.
void forwardCoreNotifications();
// Copies the SIP stack's shipped account defaults (codecs among them) into
// its configuration folder where the user has none yet; never overwrites.
// Returns the number of files copied.
int seedSipDefaults(const QString& bundleFolder, const QString& configFolder);
