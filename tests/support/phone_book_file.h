#pragma once
// A large phone book as the store reads it from its contact file: contact i
// has three Chinese characters from a small set (张 zhang, 董 dong or zhong,
// 李, 王, 陈, 文, 伟, 霞, 萍, 三) and its index, or a Latin first and last
// name and its index (every third one); two numbers of its own. Names are
// unique through their index.
#include <stdio.h>

#include <string>

namespace phoneBookFile
{
inline std::string contactName(long i)
{
    static const char* const chinese[] = {"张", "董", "李", "王", "陈", "文", "伟", "霞", "萍", "三"};
    static const char* const first[] = {"Anna", "Bob", "Carl", "Diana", "Erik", "Fay", "Gus", "Zoe"};
    static const char* const last[] = {"Smith", "Lee", "Ng", "Brown", "Kaur", "Zhou"};
    if (i % 3 != 2)
        return std::string(chinese[i % 10]) + chinese[(i / 10) % 10] + chinese[(i / 100) % 10] +
               std::to_string(i);
    return std::string(first[i % 8]) + " " + last[(i / 8) % 6] + " " + std::to_string(i);
}

// The first number ("13" and nine digits) and the second ("8" and six).
inline std::string firstNumber(long i)
{
    char text[32];
    snprintf(text, sizeof text, "13%09ld", (i * 104729) % 1000000000);
    return text;
}

inline std::string secondNumber(long i)
{
    char text[32];
    snprintf(text, sizeof text, "8%06ld", i);
    return text;
}

// The contact file ("data/contact-list.xml") of contacts 0 to count - 1.
inline std::string contactFile(long count)
{
    std::string file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<contactList>\n";
    for (long i = 0; i < count; ++i)
        file += "<contact name=\"" + contactName(i) + "\" group=\"0\"><number type=\"1\" value=\"" +
                firstNumber(i) + "\"/><number type=\"2\" value=\"" + secondNumber(i) + "\"/></contact>\n";
    file += "</contactList>\n";
    return file;
}
} // namespace phoneBookFile
