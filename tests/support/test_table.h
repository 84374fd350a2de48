#pragma once
// Names the row of a table a failure happened in: TABLE_ROW_TRACE(cases, c)
// inside `for (const Case& c : cases)` adds "cases[3]" to every failure below it.
#include <gtest/gtest.h>

#include <iterator>

#define TABLE_ROW_TRACE(table, row)                                                                          \
    SCOPED_TRACE(::testing::Message() << #table "[" << (&(row) - &*std::begin(table)) << "]")
