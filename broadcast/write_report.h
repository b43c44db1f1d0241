// broadcast/write_report.h: write failures reported once per file and kind,
// and once more when the file's writes succeed again, so that a full disk or
// a read-only folder does not print a line for every received piece.
#pragma once

enum class write_fault {
  write_error,     // "Error: %s write error"
  act_cannot_open  // "Error: act file[%s] can't open"
};

// A failed write (or open) of `name`: prints the fault's line (and records
// it in plr.log, "ERROR: ...") the first time for this name and fault, and
// only counts it afterwards. When the table of
// faults (32 names) is full, every failure is printed.
void write_report_failure(const char* name, write_fault fault);

// A write (or open) of `name` succeeded: when `fault` was noted on it, prints
// "%s written again; %d more errors were not shown" with the repeats counted
// since its first line, and forgets it. Nothing when it was not noted.
void write_report_success(const char* name, write_fault fault);

void write_report_test_reset();
