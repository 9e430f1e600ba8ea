// The operating-system services the core needs, as plain functions.
//
// Exactly one implementation is linked into each program: the files of
// win32/ for Windows, those of linux/ for Linux, and the in-memory fake for
// the unit tests. All three write their output through the one output block
// of outblock.h, which also ends the process.
// Paths always use "\" as the separator here; an implementation for a system
// that spells paths differently translates at its own edge.
//
// Every call reports its own outcome at once and leaves no failure state
// behind for a later call to trip over.
#pragma once

#include <cstdint>
#include <string>

// The bits of an attribute word, numbered as Windows numbers them.
inline constexpr uint32_t kAttributeReadOnly = 1;
inline constexpr uint32_t kAttributeHidden = 2;
inline constexpr uint32_t kAttributeSystem = 4;
inline constexpr uint32_t kAttributeDirectory = 16;
inline constexpr uint32_t kAttributeArchive = 32;
inline constexpr uint32_t kAttributeReparsePoint = 1024;
// The bits a reset clears.
inline constexpr uint32_t kAttributesCleared =
    kAttributeReadOnly | kAttributeHidden | kAttributeSystem | kAttributeArchive;

// Sets the process up (console modes, interrupt handling). False means the
// process cannot run; the caller then ends it with status 255 before any
// output. argc/argv are used only where the system has no command-line text.
bool PlatformStart(int argc, char** argv);

// The command line after the tool's own name and the blanks that follow it,
// verbatim.
std::string ArgumentText();

// Whether the command line asks for the banner line alone: on Linux, an
// argument text of exactly "--version"; never on Windows. Run then ends with
// status 0.
bool AsksForVersion();

// Writes the text's bytes and then CR LF to the standard output. False when
// the write failed; callers ignore that.
bool WriteLine(const std::string& text);

// The moments of a walk at which the lines that WriteLine holds back in a
// block (a file or pipe gets blocks) may go out.
enum class OutputMoment {
  NewSecond,      // the walk saw the clock's seconds move on
  BeforeListing,  // a directory is about to be listed
};

// Writes out the held lines that the moment calls for: at a new second all
// of them; before a listing all of them once the oldest has waited more than
// a second. Reads no clock the core reads; failure is not reported.
void WritePending(OutputMoment moment);

// The process's current directory, or the empty text on failure.
std::string CurrentDirectory();

// Reads the attribute word of a path. False on any failure, including the
// empty path and paths holding "*" or "?".
bool ReadAttributes(const std::string& path, uint32_t* attributes);

// Sets the attributes of a path to none (the value 0). Never acts on another
// path than the one named. False on any failure.
//
// A reset of the entry that the open listing gave last (its pattern's
// directory, "\" and that entry's name), made before the next NextEntry or
// CloseListing of that listing, may use what the listing saw of the entry
// rather than look again: the walk resets each entry right after it is
// listed. Any other path is looked at afresh.
bool ResetAttributes(const std::string& path);

// One entry of a directory listing.
struct FindEntry {
  uint32_t Attributes = 0;
  std::string Name;
};

// An open directory listing; opaque to the core.
struct Listing;

// Begins a walk over start, the directory its first listing will name (as
// in "start\*.*"); a walk before it in the process is over. On Linux a
// listing opens start by its name and every other directory from start's
// descriptor without following a link, so a listing or reset outside
// start, or before start was listed, is refused; a second walk works once
// begun.
void BeginWalk(const std::string& start);

// Opens a listing for a pattern such as "C:\Data\*.*" and fills *first with
// its first entry. Null when the listing cannot be opened, and on Linux
// outside the walk begun (see BeginWalk).
Listing* OpenListing(const std::string& pattern, FindEntry* first);

// Fills *entry with the next entry; false when the listing has no more.
bool NextEntry(Listing* listing, FindEntry* entry);

// Closes a listing opened by OpenListing.
void CloseListing(Listing* listing);

// Seconds since local midnight, with milliseconds.
long double SecondsSinceMidnight();

// The local time of day as "HH:MM:SS" (8 characters), read afresh.
std::string TimeOfDayText();

// Sets the console title; failure is not reported.
void SetTitle(const std::string& title);

// The system's single-byte upper-casing of every byte; the length never
// changes.
std::string UpperCase(const std::string& text);

// Flushes what is pending and ends the process with the status.
[[noreturn]] void EndProcess(int status);

// Writes the text and CR LF after every line written before and ends the
// process with the status at once, running no exit handlers. Allocates no
// memory, so it can end a run whose memory has run out. The text is fixed
// and printable; it is written as it is.
[[noreturn]] void EndWithLine(const char* text, int status);

// How a run whose memory has run out ends: this line, then this status
// (neither 1, "not a directory", nor 255, "no set-up", so a script can tell).
inline constexpr const char* kOutOfMemoryLine = "Error: out of memory.";
inline constexpr int kOutOfMemoryStatus = 3;
