#pragma once
// A small read-only INI layer: find a section, fetch a key's value by names
// or by a row of the stack's INI entry table. Lookups read the file from its
// start; nothing is cached. Writes store nothing and report failure.
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INI_ROW_COUNT 173
#define INI_LINE_MAX 255

enum ini_line_kind
{
    INI_LINE_NONE = 0,
    INI_LINE_COMMENT = 1,
    INI_LINE_SECTION = 2,
    INI_LINE_KEY = 3,
};

// One parsed line: spans are [first, last] character indexes in the line.
typedef struct ini_parsed_line
{
    int kind;
    int name_first, name_last;
    int value_first, value_last;
} ini_parsed_line;

void parse_ini_line(const char* line, ini_parsed_line* parsed);

int ini_helper_init(void);
int ini_helper_exit(void);

// 0 found; -1 missing argument, unreadable file or no such section; -2 no such key.
int read_ini_file(const char* path, const char* section, const char* key, char* buffer, int size);
FILE* ini_file_open(const char* path);
int ini_file_close(FILE* file);
int ini_file_read(FILE* file, const char* section, const char* key, char* buffer, int size);
int ini_file_write(void);
int write_ini_file(void);
FILE* ini_helper_file_open(const char* path);
int ini_helper_file_close(FILE* file);

long peek_ini_section_offset(FILE* file, const char* section);
int fetch_ini_value(FILE* file, long position, const char* key, char* buffer, int size);

// Row getters: the row's file (followed by `suffix` when given), section and key.
int ini_helper_get_string(int row, const char* suffix, char* buffer, int size, const char* def);
int ini_helper_get_int(int row, const char* suffix, int* out, int def);
int ini_get_int(FILE* file, int row, const char* suffix, int* out, int def);
int ini_helper_file_get_string(FILE* file, int row, const char* suffix, char* buffer, int size, const char* def);
int ini_helper_file_get_int(FILE* file, int row, const char* suffix, int* out, int def);
int ini_helper_file_get_string2(FILE* file, const char* section, const char* key, char* buffer, int size,
                                const char* def);
int ini_helper_file_get_int2(FILE* file, const char* section, const char* key, int* out, int def);
int ini_helper_set_string(const char* path, const char* section, const char* key, const char* value);

// The row's file as written in the table ("/config/…"), section and key; null above 172.
const char* ini_row_path(int row);
const char* ini_row_section(int row);
const char* ini_row_key(int row);
// An anchored path of the table placed under the application's folders:
// "/config/x" under the configuration folder, "/tmp/x" under the private
// runtime folder, any other under the configuration folder.
int ini_resolve_path(const char* anchored, char* out, int size);
// A decimal integer: leading blanks, sign and digits; anything else 0.
int ini_text_to_int(const char* text);

#ifdef __cplusplus
}
#endif
