#pragma once
// The cloud directory as the dialling tests set it: extension -> cloud number.
#include <map>
#include <string>

#include "_QxsDialling.h"

std::map<std::string, std::string>& cloudDirectoryDouble();
