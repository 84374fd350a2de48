#pragma once
// The engine's three log calls, carried into the media framework's log:
// errors at level 1, warnings at 2, information at 5.
void audioDebugError(const char* sender, const char* format, ...) __attribute__((format(printf, 2, 3)));
void audioDebugWarn(const char* sender, const char* format, ...) __attribute__((format(printf, 2, 3)));
void audioDebugInf(const char* sender, const char* format, ...) __attribute__((format(printf, 2, 3)));
