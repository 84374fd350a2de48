#pragma once
// Bringing the application root's configuration and data up to the shipped
// version before the core starts: INI defaults merged into the user's files
// by their markers ("! " always the shipped value, "? " or none only where the
// user has no value), password keys moved between their plain and enciphered
// forms, newer XML data files taken, resource files only added.
#include <string>

// The application's version text (the project version of the build).
std::string GetProductVersion();

// bundleFolder holds the shipped "config/", "data/" and "phone/" folders;
// appRoot is the application root; deviceId the hardware id without '-'.
void SyncConfig(const char* bundleFolder, const char* appRoot, const char* deviceId);

// Merges every "*.ini" under src into the file of the same relative name under dst.
void configUpgrade(const std::string& strDst, const std::string& strSrc);
// Copies each file under src that dst lacks; an XML file also when the
// "version" attribute of its first element differs. Other files stay.
void dataUpgrade(const std::string& strDst, const std::string& strSrc);
// Copies what dst lacks from src, recursively; never overwrites.
void copyDir(const std::string& strSrc, const std::string& strDst);
// Writes "<ProductName> <ProductVersion>" of the system.ini file's [Version]
// to default.ini [sip] and [h323] user_agent_prefix.
void synSIPAndH323UserAgentPrefixConfig();
