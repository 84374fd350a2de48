#pragma once
// A phone book for the pages' tests: contacts and call-log entries in memory,
// matched by a case-blind substring of name or number, installed into
// ZRPhoneBookSource::shared() and taken out again by its destructor.
#include <QString>

#include <map>
#include <vector>

#include "ZRPhoneBookSource.h"

struct FakeContact
{
    std::string name, jianPin;
    std::vector<std::string> numbers;
    bool cloud = false;
};

struct FakeCallLog
{
    std::string name, number;
    int kind = 1; // 1 out, 2 in, 4 missed
    bool cloud = false;
    int64_t born = 0;
    int duration = 0;
    int protocol = 1;
};

struct PlacedCall
{
    std::string url;
    int dialType = 0;
};

class PhoneBookDouble
{
public:
    PhoneBookDouble();
    ~PhoneBookDouble();
    std::vector<FakeContact> contacts;
    std::vector<FakeCallLog> logs;
    bool cloudRegistered = false, sipRegistered = false, h323Registered = false;
    std::vector<PlacedCall> placed;
    std::vector<std::string> searchedKeys;
    size_t maxContacts = 100;
    int errorCode = 0;
    int poundFirst = 1;
    bool deleteRefused = false;
    int missResets = 0;
    std::vector<std::string> deletedLogs;
};
