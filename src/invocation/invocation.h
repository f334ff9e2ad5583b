#pragma once

// The program's entry and the steps it takes, in the order it takes them: read the
// trailing option, take a password off the command line, find the service, fill the record
// by one of three argument forms, then hand over to the exchange.

#include <span>

#include "invocation/output_mode.h"
#include "record/update_record.h"

namespace zonewarden {

// The whole run. args are the process's arguments, the program's name first.
[[noreturn]] void RunProgram(std::span<char*> args);

// Address alone; username, password and domain from the settings file's first line.
void ReadSettingsFile(UpdateRecord& record, const char* address, const char* program);

// Writes the usage text to standard output and ends the process with status -1.
[[noreturn]] void ShowUsage(const char* program);

}  // namespace zonewarden
