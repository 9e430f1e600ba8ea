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

#include "platform/names.h"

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

// What a listing gives of each directory it gives, for the walk to hand
// back when that directory's turn comes, so that the listing can check that
// what it opened is the directory listed: on Linux its device and inode, on
// Windows its file id and its volume's serial number. Opaque to the core,
// which keeps it beside the name.
// The zero key stands for the start: its children's parent, opened by name.
struct DirKey {
  uint64_t Id = 0;
  uint64_t Volume = 0;
};

inline bool operator==(const DirKey& a, const DirKey& b) {
  return a.Id == b.Id && a.Volume == b.Volume;
}

// One entry of a directory listing. Key is set for an entry the walk
// enters (WalkEnters); the zero key where the listing could not learn it.
struct FindEntry {
  uint32_t Attributes = 0;
  std::string Name;
  DirKey Key;
};

// A directory below the start as the walk asks for its listing: the key its
// parent's listing gave it, and the keys of its parent and grandparent
// (zero for the start and for what lies above it), by which a platform may
// open it from a directory it holds open instead of from the start.
struct QueuedDir {
  DirKey Key;
  DirKey Parent;
  DirKey Grandparent;
};

// An open directory listing; opaque to the core.
struct Listing;

// ------------------------------------------------------------------ the walk
//
// What a walk asks of the listings and resets, and all a platform may rely
// on; the fake of the unit tests fails a test that breaks any of it.
//
// 1. The root. BeginWalk(start, recurse) comes first and EndWalk() last.
//    The walk's first listing is of start itself ("start\*.*"), given no
//    key: it alone is opened by its name. Every later one names a directory
//    below it, with the key that the listing of its parent gave.
// 2. The order. After the start, the walk lists the directories for which
//    WalkEnters holds, each named as the listing's directory, "\" and the
//    entry's name: each once, in the order the listings gave them, so
//    breadth first, and every one of them before EndWalk. A listing that
//    cannot be opened is passed over and not asked for again. Without
//    recursion only the start is listed; a walk that has counted INT32_MAX
//    directories enters no more. One listing is open at a time: the walk
//    closes it before it opens the next, and before EndWalk.
// 3. The first entry. A listing that opens gives a first entry. On Linux
//    it is an invented ".", a directory, so that an empty directory has one
//    too, and the system's own "." and ".." are passed over; on Windows
//    "." and ".." come as the system lists them (a drive's root has
//    neither). The walk neither resets nor enters either name.
// 4. The reset. ResetAttributes is given the open listing, right after it
//    gave the entry to reset (before its next NextEntry or CloseListing),
//    only when the entry's listed word carries a bit of kAttributesCleared,
//    and at most once per entry. So a reset may act on what the listing saw
//    of the entry (its name as listed, its file id, what it examined)
//    instead of looking it up again.

// Whether the walk, when it recurses, lists the entry's directory later: a
// directory that is no reparse point (a link, junction or mount), and not
// "." or "..". The core and a platform that keeps a record of the
// directories to come ask this one test.
inline bool WalkEnters(const FindEntry& entry) {
  return (entry.Attributes & kAttributeDirectory) != 0 &&
         (entry.Attributes & kAttributeReparsePoint) == 0 &&
         !IsDotName(entry.Name.data(), entry.Name.size());
}

// Sets the attributes of the entry that the listing gave last to none (the
// value 0). Never acts on another entry. False on any failure, and when
// the listing has given no entry to reset: none since it opened (Linux's
// invented "."), its last NextEntry found no more, or "." or "..".
bool ResetAttributes(Listing* listing);

// Begins a walk over start, the directory its first listing will name (as
// in "start\*.*"), and says whether the walk recurses; a walk before it in
// the process is over. A listing given no key opens its directory by name:
// on Linux only the start (by its name the first time, from what that
// opened after), and on Windows any folder, as the start of a new walk.
// Every other listing opens its directory from one already open, never
// through a link, and checks on what it opened that it is the directory
// whose key it was given; one that is not (swapped for another since its
// parent's listing) is refused.
void BeginWalk(const std::string& start, bool recurse);

// Ends the walk: what the platform held open for it is let go.
void EndWalk();

// Opens a listing for a pattern such as "C:\Data\*.*" and fills *first with
// its first entry; queued is null for a directory opened by its name (see
// BeginWalk). Null when the listing cannot be opened, or is refused.
Listing* OpenListing(const std::string& pattern, const QueuedDir* queued, FindEntry* first);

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
