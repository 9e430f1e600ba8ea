#include "scanner/scanstate.h"

#include <cstring>
#include <limits>

namespace {

// Most paths are far shorter; one longer than this gets a chunk of its own.
constexpr size_t kChunkBytes = 64 * 1024;

enum Kind : uint64_t { kAsIs = 0, kBelowBase = 1, kBaseItself = 2 };

struct Header {
  uint64_t Length = 0;
  uint64_t Kind = kAsIs;
  bool Emptied = false;
  size_t Size = 0;  // bytes of the header itself
};

// The emptied flag sits in the lowest bit of the first byte, so that
// emptying an entry rewrites that one byte in place.
void AppendHeader(std::string* chunk, uint64_t length, uint64_t kind) {
  uint64_t value = length << 3 | kind << 1;
  while (value >= 0x80) {
    *chunk += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  *chunk += static_cast<char>(value);
}

Header ReadHeader(const char* at) {
  uint64_t value = 0;
  int shift = 0;
  size_t size = 0;
  while (true) {
    const unsigned char byte = static_cast<unsigned char>(at[size++]);
    value |= uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80) == 0) break;
    shift += 7;
  }
  Header header;
  header.Emptied = (value & 1) != 0;
  header.Kind = value >> 1 & 3;
  header.Length = value >> 3;
  header.Size = size;
  return header;
}

bool IsEmptyText(const Header& header) {
  return header.Emptied || (header.Kind == kAsIs && header.Length == 0);
}

// An entry's place: the chunk and the offset of its header.
struct Place {
  size_t Chunk = 0;
  size_t At = 0;
};

// The place of the entry offset places after FirstIndex; offset must be
// below Count. Entries only ever follow each other, so this steps over the
// ones before; the walk asks for the first one alone.
Place Locate(const DirList& dirs, int64_t offset) {
  Place place{0, dirs.ReadAt};
  for (; offset > 0; --offset) {
    const std::string& chunk = dirs.Chunks[place.Chunk];
    const Header header = ReadHeader(chunk.data() + place.At);
    place.At += header.Size + static_cast<size_t>(header.Length);
    if (place.At >= chunk.size()) {
      ++place.Chunk;
      place.At = 0;
    }
  }
  return place;
}

void Append(DirList* dirs, const char* text, size_t size, uint64_t kind) {
  const size_t need = size + 10;
  if (dirs->Chunks.empty() || dirs->Chunks.back().capacity() - dirs->Chunks.back().size() < need) {
    dirs->Chunks.emplace_back();
    dirs->Chunks.back().reserve(need > kChunkBytes ? need : kChunkBytes);
  }
  std::string& chunk = dirs->Chunks.back();
  AppendHeader(&chunk, size, kind);
  chunk.append(text, size);
  ++dirs->Count;
}

// Drops the first entry, and its chunk once every entry in it is gone.
void DropFirst(DirList* dirs) {
  const std::string& front = dirs->Chunks.front();
  const Header header = ReadHeader(front.data() + dirs->ReadAt);
  dirs->ReadAt += header.Size + static_cast<size_t>(header.Length);
  --dirs->Count;
  ++dirs->FirstIndex;
  if (dirs->ReadAt >= front.size()) {
    dirs->Chunks.pop_front();
    dirs->ReadAt = 0;
  }
}

}  // namespace

bool PlaceDir(ScanState* state, const std::string& path) {
  DirList& dirs = state->Dirs;
  if (state->LastDir > dirs.HighestIndex) dirs.HighestIndex = state->LastDir + int64_t{100};
  const int64_t offset = int64_t{state->LastDir} - dirs.FirstIndex;
  if (offset < dirs.Count) return false;
  // Anything between holds the empty text.
  while (dirs.Count < offset) Append(&dirs, "", 0, kAsIs);
  if (state->LastDir == 0 && !path.empty()) {
    dirs.Base = path;
    dirs.ShownIndex = -1;
    Append(&dirs, "", 0, kBaseItself);
    return true;
  }
  const size_t base = dirs.Base.size();
  if (base > 0 && path.size() > base && path[base] == '\\' &&
      std::memcmp(path.data(), dirs.Base.data(), base) == 0) {
    Append(&dirs, path.data() + base + 1, path.size() - base - 1, kBelowBase);
  } else {
    Append(&dirs, path.data(), path.size(), kAsIs);
  }
  return true;
}

const std::string& DirEntry(const ScanState& state, int32_t index) {
  static const std::string kEmpty;
  const DirList& dirs = state.Dirs;
  const int64_t offset = int64_t{index} - dirs.FirstIndex;
  if (offset < 0 || offset >= dirs.Count) return kEmpty;
  if (dirs.ShownIndex == index) return dirs.Shown;
  const Place place = Locate(dirs, offset);
  const char* at = dirs.Chunks[place.Chunk].data() + place.At;
  const Header header = ReadHeader(at);
  if (header.Emptied) return kEmpty;
  const char* text = at + header.Size;
  const size_t length = static_cast<size_t>(header.Length);
  std::string& shown = dirs.Shown;
  if (header.Kind == kAsIs) {
    shown.assign(text, length);
  } else {
    shown.assign(dirs.Base);
    if (header.Kind == kBelowBase) shown.append(1, '\\').append(text, length);
  }
  dirs.ShownIndex = index;
  return shown;
}

void EmptyDir(ScanState* state, int32_t index) {
  DirList& dirs = state->Dirs;
  const int64_t offset = int64_t{index} - dirs.FirstIndex;
  if (offset < 0 || offset >= dirs.Count) return;
  const Place place = Locate(dirs, offset);
  char& first = dirs.Chunks[place.Chunk][place.At];
  first = static_cast<char>(first | 1);
  if (dirs.ShownIndex == index) dirs.ShownIndex = -1;
  // Entries are emptied front to back; drop the emptied front for good.
  while (dirs.Count > 0 && dirs.FirstIndex < std::numeric_limits<int32_t>::max() &&
         IsEmptyText(ReadHeader(dirs.Chunks.front().data() + dirs.ReadAt))) {
    DropFirst(&dirs);
  }
}

size_t DirListBytes(const DirList& dirs) {
  size_t bytes = dirs.Base.capacity();
  for (const std::string& chunk : dirs.Chunks) bytes += chunk.capacity();
  return bytes;
}
