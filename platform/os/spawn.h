// Starting programs and documents (the stand-in for ShellExecute): programs
// start directly, never through a shell; documents and addresses open with
// the desktop's default handler. Started programs inherit no descriptor but
// 0, 1 and 2 and never become zombies of this process.
//
// Failures come back as a status with an errno value.
// SplitShellWords, SplitWindowsArguments and FindProgramInPath: any thread. The rest: main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace platform {

// Splits `text` into words as a POSIX shell splits a command's words, and
// expands nothing: blanks (space, tab, newline) separate words; '...' keeps
// everything; "..." keeps everything but a backslash before $ ` " or a
// backslash or a newline; a backslash outside quotes keeps the next
// character; "" and '' make an empty word. A quote left open runs to the end.
// Operators and # are ordinary characters.
std::vector<std::string> SplitShellWords(std::string_view text);

// Splits program parameters as programs of the original platform received
// them from their command line: blanks (space, tab) separate arguments;
// double quotes group (and "" is an empty argument); backslashes are literal
// except before a double quote, where 2n backslashes give n and the quote
// groups, and 2n+1 give n and a literal quote. Nothing is expanded. The
// inverse of how the launcher's start argument is rebuilt.
std::vector<std::string> SplitWindowsArguments(std::string_view text);

// The file that `name` names on $PATH (a name with a "/" is taken as it is),
// when it is an executable file; empty otherwise.
std::string FindProgramInPath(const std::string& name);

// How a detached program starts: in `working_dir` (empty: the current
// directory), with this process's environment less every variable whose
// name begins with one of `drop_variable_prefixes`.
struct SpawnOptions {
  std::string working_dir;
  std::vector<std::string> drop_variable_prefixes;
};

// Starts argv[0] (a path, or a name looked up on $PATH) with `argv`, without
// waiting for it. A failure when it could not start.
Status SpawnDetached(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Opens a file path (relative to the current directory) or an address with a
// scheme ("https://...") with its default handler: GIO's, else xdg-open's.
// Both are given the same target, resolved once: the address, or the path
// made absolute. No text reaches them as an option.
Status OpenWithDefaultHandler(const std::string& target);

// Sets an environment variable for this process and the engine's processes
// it starts; the programs and handlers the launcher starts get the value it
// was started with (or none). Once, at start, before any thread.
void SetOwnVariable(const char* name, const std::string& value);

// Raises this process's soft limit of open descriptors to its hard limit (a
// thousand downloads at once take two each, and desktops start programs with
// 1024); the programs it starts get the soft limit it was started with.
// Once, at start, before any program is started.
void RaiseOpenFileLimit();

// Runs `command` (an elevation helper and what it is to run) and waits,
// keeping the main context going, until the helper has ended or a process of
// its tree runs a program whose name is `program_name`. Ok when the program
// runs or the helper ended with status 0; ECANCELED when it refused; another
// failure when it could not start.
Status RunUntilProgramStarts(const std::vector<std::string>& command,
                             const std::string& program_name);

}  // namespace platform
