#pragma once
// The user interface's entry points for settings, the network choice and the
// diagnostics, none of which waits for the core to be ready. Settings
// documents are names of the settings store ("system.ini", or "/..." under
// the application root); a missing document, section or key gives the default.
#include <string>
#include <vector>

int getIntConfig(const char* file, const char* section, const char* key, int def);
bool setIntConfig(const char* file, const char* section, const char* key, int value);
std::string getStringConfig(const char* file, const char* section, const char* key, const char* def);
bool setStringConfig(const char* file, const char* section, const char* key, const char* value);

// The local address: IPv6 when the network's address mode is 16, else IPv4.
std::string getLocalIp();
// The usable IPv4 addresses of the known adapters, in the system's order.
std::vector<std::string> getNetIPList();
// The address of the adapter chosen in network.ini [netAdapter] netAdapterName.
std::string getCurrentUseIP();
// Chooses the adapter that holds the address (none when no adapter holds it).
void setCurrentUseIP(const char* address);
// The program's interface watcher saw the network come or go: the core's
// services hear it at once (the accounts register again when it came).
void setNetworkReachable(bool reachable);
bool isUsingMobileTraffic();

// The log archive's path, empty when it could not be built.
std::string generateLogReports();
