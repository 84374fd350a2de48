#pragma once
// The in-call controller's hooks on the program's own services that no one
// module holds: the Device page's stored device choices (the More menu reads
// and stores them as the page does) and the application delegate's network
// monitor (no call is placed while it finds no network). main() installs
// them once the delegate exists and removes them before it goes.
class AppDelegate;

void installCallServiceHooks(const AppDelegate& delegate);
void removeCallServiceHooks();
