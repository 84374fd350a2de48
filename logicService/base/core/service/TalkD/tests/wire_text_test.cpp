// Names from the wire lose what would steer how they are drawn.
#include <gtest/gtest.h>

#include <string>

#include "TalkWireText.h"
#include "test_table.h"

TEST(WireText, SteeringCodePointsGoEverythingElseStays)
{
    struct Case
    {
        std::string sent;
        std::string shown;
    };
    const Case cases[] = {
        {"Alice", "Alice"},
        {"", ""},
        // Right-to-left override: "Bank Security" drawn from "ytiruceS knaB".
        {"\xE2\x80\xAEytiruceS knaB", "ytiruceS knaB"},
        {"Bob \xE2\x80\xAA"
         "x\xE2\x80\xAB"
         "y\xE2\x80\xAC"
         "z\xE2\x80\xAD",
         "Bob xyz"},
        // Isolates, the marks and the Arabic letter mark.
        {"\xE2\x81\xA6"
         "a\xE2\x81\xA7"
         "b\xE2\x81\xA8"
         "c\xE2\x81\xA9",
         "abc"},
        {"a\xE2\x80\x8E"
         "b\xE2\x80\x8F"
         "c\xD8\x9C",
         "abc"},
        // C0 controls, DEL and C1 controls (as UTF-8).
        {"line\r\nnext\tx\x1B[31m\x7F", "linenextx[31m"},
        {"a\xC2\x80"
         "b\xC2\x85"
         "c\xC2\x9F"
         "d",
         "abcd"},
        // Neighbours of the ranges are letters and spaces and stay.
        {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xC2\xA0",
         "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xC2\xA0"},
        // Other scripts, combining marks and four-byte characters stay.
        {"\xE5\xBC\xA0\xE4\xB8\x89 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D e\xCC\x81 \xF0\x9F\x93\x9E",
         "\xE5\xBC\xA0\xE4\xB8\x89 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D e\xCC\x81 \xF0\x9F\x93\x9E"},
        // Bytes that are no UTF-8 are kept as they are; an override spelled
        // overlong is no override (the view shows it as replacement marks).
        {"caf\xE9", "caf\xE9"},
        {"x\xE0\x80\xAE", "x\xE0\x80\xAE"},
        {"cut \xE2\x80", "cut \xE2\x80"},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(tk_shownText(c.sent), c.shown);
    }
}

TEST(WireText, StopsAtTheFieldsEndOrItsFirstNul)
{
    const char field[8] = {'A', 'l', '\xE2', '\x80', '\xAE', 'x', 'y', 'z'}; // no NUL in the field
    EXPECT_EQ(tk_shownText(field, 6), "Alx");
    EXPECT_EQ(tk_shownText(field, 4), "Al\xE2\x80"); // the sequence is cut by the field's end
    EXPECT_EQ(tk_shownText("ab\0\xE2\x80\xAE"
                           "cd",
                           8),
              "ab");
    EXPECT_EQ(tk_shownText(nullptr, 5), "");
}
