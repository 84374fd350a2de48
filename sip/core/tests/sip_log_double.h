#pragma once
#include <string>
#include <vector>

// Everything logged since the last clear, concatenated.
std::string sip_log_double_text();
void sip_log_double_clear();
