// The files of a report in the crash folder: the text ("<base>.txt"), the dump ("<base>.dmp")
// and, for a crash, guest RAM ("<base>-guest-ram.bin"), where the base name is
// "crash-"/"hang-", the local date and time and the process id (then "-2" ... "-9" when taken);
// the crash signature with its recurrence in `crash-signatures.txt`; and the retention that
// keeps the 5 newest reports of each kind. Report files are created without following links
// and never over an existing file.
//
// Retention and the folder set-up run on the game thread (installation, folder move); the rest
// runs on the reporter thread and allocates nothing.
#pragma once
#include <ctime>
#include <cstddef>
#include <cstdint>

namespace zarn::platform {

class ReportText;
struct CrashHandlerState;

inline constexpr int kReportsKept = 5;
inline constexpr int kNameSuffixesTried = 9;
inline constexpr size_t kBasePathMax = 1100;
inline constexpr char kSignatureFile[] = "crash-signatures.txt";

// Opens `folder` as a directory, creating it (one level) first when `create` is set. The
// shared temporary folder is created private to the user and refused unless the user owns it
// and no one else may write to it (`private_folder`). -1 on failure, with errno set; a refused
// temporary folder sets `refusal` (when given) to the reason.
int open_report_folder(const char* folder, bool create, bool private_folder, const char** refusal = nullptr);

// Deletes all but the 5 newest reports "<prefix><digit>...txt" of `folder` (oldest first by
// name, which starts with the date), each with its ".dmp" and "-guest-ram.bin".
void prune_reports(const char* folder, const char* prefix);

// Reads the last 16383 bytes of the signature file into the state (empty when missing).
void load_crash_signatures(CrashHandlerState& s);

struct Recurrence {
  int count = 0;
  char last_time[64] = {};  // the date and time of the latest matching line
};
// The lines of `tail` whose first tab follows exactly `signature`.
Recurrence find_recurrence(const char* tail, size_t length, const char* signature);

// Creates the report's text file (crash folder through its descriptor, then by path, then the
// temporary folder) and sets the text's file and `base_path` (folder and base name); the base
// path stays empty when no file could be created, and `s.report_file_failure` then says why, for
// each folder tried, in the system's words.
void create_report_file(CrashHandlerState& s, const std::tm& when, bool hang, char* base_path, size_t capacity);
// Lets go of the folder that the report's files went to.
void close_report_folder(CrashHandlerState& s);

// The crash signature "cause|code|location|guest pc" and the recurrence lines.
void write_signature_lines(CrashHandlerState& s, char* signature, size_t capacity);
// The dump, the guest memory copy (crashes) and the signature line appended to the file.
void write_report_companions(CrashHandlerState& s, const char* base_path, const std::tm& when, const char* signature,
                             bool* dump_written, bool* ram_written);

}  // namespace zarn::platform
