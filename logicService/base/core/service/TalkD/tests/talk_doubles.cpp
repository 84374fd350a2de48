// Stand-ins of the cloud directory for the dialling tests.
#include "talk_doubles.h"

std::map<std::string, std::string>& cloudDirectoryDouble()
{
    static std::map<std::string, std::string> s_map;
    return s_map;
}

chReferenceStringT<char> pb_getCloudNumberByExtNum(const chConstStringT<char>& strExt)
{
    const auto it = cloudDirectoryDouble().find(std::string(strExt.c_ptr(), strExt.length()));
    return chReferenceStringT<char>(it != cloudDirectoryDouble().end() ? it->second.c_str() : "");
}
