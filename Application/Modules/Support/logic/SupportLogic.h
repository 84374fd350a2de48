#pragma once
// Puts the core's content-share entry points into the share pages' table.
void installSupportBridge();
