#pragma once
// The log archive's zip writer over minizip: one entry per file, deflated at
// the default level, dated with the file's local modification time. Files are
// copied in pieces, never read whole into memory.
//
// Folders are walked without following symbolic links (a link to a folder
// could loop or reach outside the packed folder); links are left out.

// Creates (or truncates) the zip file, readable by its owner only. Null on failure.
void* createZipFile(const char* path);
// Adds one file as one entry. True when the entry was opened, written and
// closed; false for a null handle. A file that cannot be read gives an empty
// entry (and false).
bool addFileToZip(void* zip, const char* sourcePath, const char* entryName);
// Adds every file under the folder, recursively, as "<entry folder>/<relative
// path>". Nothing for a null handle or a missing folder; a failed entry does
// not stop the walk.
void addDirToZip(void* zip, const char* folderPath, const char* entryFolderName);
// The same for configuration files: each line "key=value" whose key names a
// password or another secret (and every stored encrypted value) is copied as
// "key=" so that the archive never holds a password in any form.
void addConfigDirToZip(void* zip, const char* folderPath, const char* entryFolderName);
// Finishes the zip file; true when the handle is not null and it was written.
bool closeZipFile(void* zip);

// Whether an INI key holds a secret whose value an archive leaves out.
bool zipIsSecretIniKey(const char* keyName, int length);
