// What a device's name, as SDL reports it from the device itself, may become outside the
// program: a log line and the name of a mapping file. The device chooses the text, so neither
// may let it forge a log line or choose a folder. Pure functions; any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace corvane::input {

// The name for a log line: control characters, bytes that are not UTF-8, backslashes and both
// quotation marks escaped (\xNN, \\, \', \"); everything else as it stands.
std::string printable_name(std::string_view name);

// The name as part of a file name in the configuration folder: path separators ('/' and '\'),
// ':' and control characters become '_'. None when the result still holds "..", so that no name
// reaches outside the folder however the system reads it.
std::optional<std::string> file_name_part(std::string_view name);

}  // namespace corvane::input
