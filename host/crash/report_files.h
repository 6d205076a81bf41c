// The files of a report in the crash folder: the text ("<base>.txt"), the dump ("<base>.dmp")
// and, for a crash, guest RAM ("<base>-guest-ram.bin"), where the base name is
// "crash-"/"hang-", the local date and time and the process id (then "-2" ... "-9" when taken);
// the crash signature with its recurrence in `crash-signatures.txt`; and the retention that
// keeps the 5 newest reports of each kind. Report files are created without following links
// and never over an existing file.
//
// Which report is newest is told by its sequence number, not by its name or its time stamp:
// both come from the wall clock, which may have been set back (a report written while the clock
// was a year behind is still the newest). Each report carries "report sequence N" near its top,
// one more than the highest found in the folder when it was chosen; a report without one was
// written before the numbers existed and is older than every numbered one.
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
// The line near the top of a report that gives its sequence number.
inline constexpr char kSequenceLabel[] = "report sequence ";

// Opens `folder` as a directory, creating it (one level) first when `create` is set. The
// shared temporary folder is created private to the user and refused unless the user owns it
// and no one else may write to it (`private_folder`). -1 on failure, with errno set; a refused
// temporary folder sets `refusal` (when given) to the reason.
int open_report_folder(const char* folder, bool create, bool private_folder, const char** refusal = nullptr);

// Deletes all but the 5 newest reports "<prefix><digit>...txt" of `folder`, each with its
// ".dmp" and "-guest-ram.bin": newest by sequence number, unnumbered ones (older) by name,
// which starts with the date. Returns the highest sequence number found (0: none).
uint64_t prune_reports(const char* folder, const char* prefix);
// Prunes the crash and the hang reports of `folder`; the highest sequence number found.
uint64_t prune_report_folder(const char* folder);
// The highest sequence number of the crash and hang reports of `folder`, deleting nothing.
uint64_t highest_report_sequence(const char* folder);
// The sequence number in the first bytes of a report's text, 0 when it has none.
uint64_t sequence_in_text(const char* text, size_t length);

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
