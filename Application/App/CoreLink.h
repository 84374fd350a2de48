#pragma once
// The program's ties to the core: the bridge table filled with the core's
// entry points, the core's notifications re-posted on the user interface's
// notification centre (on the GUI thread).

// Fills CoreBridge::shared() with the core's entry points.
void installCoreBridge();
// Re-posts every notification of the core's centre on ui::NotificationCenter.
void forwardCoreNotifications();
