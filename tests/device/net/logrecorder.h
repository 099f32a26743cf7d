// The log call of the net library, recorded: the net tests link this in place of the module's log.
#pragma once

#include <string>
#include <vector>

namespace logrecorder {
std::vector<std::string> Lines();
void Clear();
bool Contains(const std::string& text);
} // namespace logrecorder
