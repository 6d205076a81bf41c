// What a device's name, as SDL reports it from the device itself, may become outside the
// program: the name of a mapping file. The device chooses the text, so it may not choose a
// folder (in a log line the name goes through zarn::printable_text, which keeps it from forging
// a line). Pure functions; any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace corvane::input {

// The name as part of a file name in the configuration folder: path separators ('/' and '\'),
// ':' and control characters become '_'. None when the result still holds "..", so that no name
// reaches outside the folder however the system reads it.
std::optional<std::string> file_name_part(std::string_view name);

}  // namespace corvane::input
