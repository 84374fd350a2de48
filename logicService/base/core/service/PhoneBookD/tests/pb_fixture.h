#pragma once
// The phone book tests' world: an application root with small limits in
// system.ini (3 contacts, 2 conferences, 4 call logs of each kind), the
// shipped pinyin table, and an empty store before each test.
#include <gtest/gtest.h>

#include <string>

#include "PhoneBookApi.h"
#include "PhoneBookManager.h"
#include "test_folder.h"

namespace pbTest
{
constexpr int kMaxContact = 3;
constexpr int kMaxConference = 2;
constexpr int kMaxCallLog = 4;

// The application root, made and configured before the store first reads it.
const std::string& root();
// Empties the store and its changed flags, and removes the data files.
void resetStore();
ipcPhoneBookManager& store();

ContactData contact(const char* lpszName, std::initializer_list<const char*> numbers, unsigned int mskGroup = 0);
ConferenceContactData conference(const char* lpszName, std::initializer_list<const char*> numbers);
CallLogData callLog(int eType, const char* lpszNumber, const char* lpszName = "");

std::string text(const chConstStringT<char>& str);
std::string text(const pbString& str);
// The names of the contact list in store order.
std::vector<std::string> contactNames();
} // namespace pbTest

class pbStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { pbTest::resetStore(); }
};
