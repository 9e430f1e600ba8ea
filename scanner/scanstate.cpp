#include "scanner/scanstate.h"

#include <limits>

namespace {

// Most names are far shorter; one longer than this gets a chunk of its own.
constexpr size_t kChunkBytes = 64 * 1024;

struct Entry {
  uint64_t Length = 0;
  bool Emptied = false;
  bool NewParent = false;
  int32_t Parent = -1;
  DirKey Key;
  size_t Size = 0;  // bytes before the name
};

void AppendVarint(std::string* chunk, uint64_t value) {
  while (value >= 0x80) {
    *chunk += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  *chunk += static_cast<char>(value);
}

uint64_t ReadVarint(const char* at, size_t* size) {
  uint64_t value = 0;
  int shift = 0;
  while (true) {
    const unsigned char byte = static_cast<unsigned char>(at[(*size)++]);
    value |= uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80) == 0) return value;
    shift += 7;
  }
}

// The emptied flag sits in the lowest bit of the first byte, so that
// emptying an entry rewrites that one byte in place. An entry that names no
// parent of its own has the one of the entry before it.
Entry ReadEntry(const char* at, int32_t parentBefore) {
  Entry entry;
  const uint64_t value = ReadVarint(at, &entry.Size);
  entry.Emptied = (value & 1) != 0;
  entry.NewParent = (value & 2) != 0;
  entry.Length = value >> 2;
  entry.Parent = parentBefore;
  if (entry.NewParent) entry.Parent = static_cast<int32_t>(ReadVarint(at, &entry.Size)) - 1;
  entry.Key.Id = ReadVarint(at, &entry.Size);
  entry.Key.Volume = ReadVarint(at, &entry.Size);
  return entry;
}

bool IsEmptyText(const Entry& entry) {
  return entry.Emptied || (entry.Parent < 0 && entry.Length == 0);
}

// An entry's place: the chunk, the offset of its header, and the parent in
// effect before it.
struct Place {
  size_t Chunk = 0;
  size_t At = 0;
  int32_t Parent = -1;
};

// The place of the entry offset places after FirstIndex; offset must be
// below Count. Entries only ever follow each other, so this steps over the
// ones before; the walk asks for the first one alone.
Place Locate(const DirList& dirs, int64_t offset) {
  Place place{0, dirs.ReadAt, dirs.FrontParent};
  for (; offset > 0; --offset) {
    const std::string& chunk = dirs.Chunks[place.Chunk];
    const Entry entry = ReadEntry(chunk.data() + place.At, place.Parent);
    place.Parent = entry.Parent;
    place.At += entry.Size + static_cast<size_t>(entry.Length);
    if (place.At >= chunk.size()) {
      ++place.Chunk;
      place.At = 0;
    }
  }
  return place;
}

void Append(DirList* dirs, const char* text, size_t size, int32_t parent, const DirKey& key) {
  const size_t need = size + 40;
  if (dirs->Chunks.empty() || dirs->Chunks.back().capacity() - dirs->Chunks.back().size() < need) {
    dirs->Chunks.emplace_back();
    dirs->Chunks.back().reserve(need > kChunkBytes ? need : kChunkBytes);
  }
  std::string& chunk = dirs->Chunks.back();
  const bool newParent = parent != dirs->BackParent;
  AppendVarint(&chunk, uint64_t{size} << 2 | (newParent ? 2u : 0u));
  if (newParent) AppendVarint(&chunk, static_cast<uint64_t>(int64_t{parent} + 1));
  AppendVarint(&chunk, key.Id);
  AppendVarint(&chunk, key.Volume);
  chunk.append(text, size);
  dirs->BackParent = parent;
  if (parent >= 0) ++dirs->Nodes[static_cast<size_t>(parent)].Refs;
  ++dirs->Count;
}

// Drops the first entry, and its chunk once every entry in it is gone.
void DropFirst(DirList* dirs) {
  const std::string& front = dirs->Chunks.front();
  const Entry entry = ReadEntry(front.data() + dirs->ReadAt, dirs->FrontParent);
  dirs->FrontParent = entry.Parent;
  dirs->ReadAt += entry.Size + static_cast<size_t>(entry.Length);
  --dirs->Count;
  ++dirs->FirstIndex;
  if (dirs->ReadAt >= front.size()) {
    dirs->Chunks.pop_front();
    dirs->ReadAt = 0;
  }
}

int32_t NewNode(DirList* dirs, int32_t parent, const DirKey& key, const char* name, size_t size) {
  int32_t id;
  if (!dirs->FreeNodes.empty()) {
    id = dirs->FreeNodes.back();
    dirs->FreeNodes.pop_back();
  } else {
    id = static_cast<int32_t>(dirs->Nodes.size());
    dirs->Nodes.emplace_back();
  }
  DirNode& node = dirs->Nodes[static_cast<size_t>(id)];
  node.Parent = parent;
  node.Refs = 0;
  node.Key = key;
  node.Name.assign(name, size);
  if (parent >= 0) ++dirs->Nodes[static_cast<size_t>(parent)].Refs;
  return id;
}

// Drops one reference to a node, and frees it and then its parent in turn
// as each is left without any.
void Release(DirList* dirs, int32_t id) {
  while (id >= 0) {
    DirNode& node = dirs->Nodes[static_cast<size_t>(id)];
    if (--node.Refs > 0) return;
    const int32_t parent = node.Parent;
    std::string().swap(node.Name);
    node.Parent = -1;
    dirs->FreeNodes.push_back(id);
    if (dirs->Node == id) {
      dirs->Node = -1;
      dirs->NodeIndex = -1;
    }
    for (DirText* from : {&dirs->CachedFrom, &dirs->PrefixFrom}) {
      if (from->Parent == id) from->Parent = -1;
      if (from->Self == id) from->Self = -1;
    }
    id = parent;
  }
}

// The node made of entry index, made now if need be; -1 when the entry is
// not held.
int32_t NodeOf(DirList* dirs, int32_t index) {
  if (dirs->NodeIndex == index && dirs->Node >= 0) return dirs->Node;
  const int64_t offset = int64_t{index} - dirs->FirstIndex;
  if (offset < 0 || offset >= dirs->Count) return -1;
  const Place place = Locate(*dirs, offset);
  const char* at = dirs->Chunks[place.Chunk].data() + place.At;
  const Entry entry = ReadEntry(at, place.Parent);
  if (entry.Emptied) return -1;
  const int32_t id =
      NewNode(dirs, entry.Parent, entry.Key, at + entry.Size, static_cast<size_t>(entry.Length));
  dirs->NodeIndex = index;
  dirs->Node = id;
  if (dirs->CachedFrom.Index == index) dirs->CachedFrom.Self = id;
  if (dirs->PrefixFrom.Index == index) dirs->PrefixFrom.Self = id;
  return id;
}

// Rebuilds *text as the text of parent, "\" and name, and a last "\" with
// slash. The text of the parent it was built on, or of the entry it was
// built for when that is the parent, is kept in place: a directory's
// children and a chain's next link cost their names. Gives the count of
// leading bytes kept.
size_t Rebuild(const DirList& dirs, DirText* from, std::string* text, int32_t parent,
               const char* name, size_t size, bool slash) {
  // Written by another hand since: nothing of it is known.
  if (text->size() != from->Size) *from = DirText();
  size_t kept = 0;
  if (parent < 0) {
    text->assign(name, size);
    from->Parent = -1;
  } else {
    if (parent == from->Parent) {
      text->resize(from->ParentSize);
      kept = from->ParentSize;
    } else if (parent == from->Self) {
      from->ParentSize = text->size() - (slash ? 1 : 0);
      text->resize(from->ParentSize);
      kept = from->ParentSize;
    } else {
      std::vector<int32_t>& chain = dirs.Chain;
      chain.clear();
      for (int32_t id = parent; id >= 0; id = dirs.Nodes[static_cast<size_t>(id)].Parent)
        chain.push_back(id);
      text->clear();
      for (size_t i = chain.size(); i-- > 0;) {
        if (i + 1 < chain.size()) text->append(1, '\\');
        text->append(dirs.Nodes[static_cast<size_t>(chain[i])].Name);
      }
      from->ParentSize = text->size();
    }
    from->Parent = parent;
    text->append(1, '\\').append(name, size);
  }
  if (slash) text->append(1, '\\');
  from->Size = text->size();
  return kept;
}

// Whether index LastDir is still free to be placed.
bool IsFree(const ScanState& state) {
  const DirList& dirs = state.Dirs;
  return int64_t{state.LastDir} - dirs.FirstIndex >= dirs.Count;
}

// The indices skipped before LastDir hold the empty text.
void FillGap(ScanState* state) {
  DirList& dirs = state->Dirs;
  const int64_t offset = int64_t{state->LastDir} - dirs.FirstIndex;
  while (dirs.Count < offset) Append(&dirs, "", 0, -1, DirKey());
}

}  // namespace

bool PlaceDir(ScanState* state, const std::string& path) {
  if (!IsFree(*state)) return false;
  FillGap(state);
  Append(&state->Dirs, path.data(), path.size(), -1, DirKey());
  return true;
}

bool PlaceChild(ScanState* state, const std::string& name, const DirKey& key) {
  if (!IsFree(*state)) return false;
  const int32_t parent = NodeOf(&state->Dirs, state->CurDir);
  if (parent < 0) return false;
  FillGap(state);
  Append(&state->Dirs, name.data(), name.size(), parent, key);
  return true;
}

bool DirQueued(const ScanState& state, int32_t index, QueuedDir* queued) {
  const DirList& dirs = state.Dirs;
  const int64_t offset = int64_t{index} - dirs.FirstIndex;
  if (offset < 0 || offset >= dirs.Count) return false;
  const Place place = Locate(dirs, offset);
  const Entry entry = ReadEntry(dirs.Chunks[place.Chunk].data() + place.At, place.Parent);
  if (entry.Emptied || entry.Parent < 0) return false;
  *queued = QueuedDir();
  queued->Key = entry.Key;
  const DirNode& parent = dirs.Nodes[static_cast<size_t>(entry.Parent)];
  queued->Parent = parent.Key;
  if (parent.Parent >= 0) queued->Grandparent = dirs.Nodes[static_cast<size_t>(parent.Parent)].Key;
  return true;
}

void StartDirsAt(ScanState* state, int32_t index) {
  state->Dirs = DirList();
  state->Dirs.FirstIndex = index;
  state->CurDir = index;
  state->LastDir = index;
}

const std::string& DirEntry(const ScanState& state, int32_t index) {
  static const std::string kEmpty;
  const DirList& dirs = state.Dirs;
  const int64_t offset = int64_t{index} - dirs.FirstIndex;
  if (offset < 0 || offset >= dirs.Count) return kEmpty;
  if (dirs.CachedFrom.Index == index) return dirs.Cached;
  const Place place = Locate(dirs, offset);
  const char* at = dirs.Chunks[place.Chunk].data() + place.At;
  const Entry entry = ReadEntry(at, place.Parent);
  if (entry.Emptied) return kEmpty;
  Rebuild(dirs, &dirs.CachedFrom, &dirs.Cached, entry.Parent, at + entry.Size,
          static_cast<size_t>(entry.Length), false);
  dirs.CachedFrom.Index = index;
  dirs.CachedFrom.Self = dirs.NodeIndex == index ? dirs.Node : -1;
  return dirs.Cached;
}

size_t SetDirPrefix(ScanState* state) {
  DirList& dirs = state->Dirs;
  const int32_t index = state->CurDir;
  const int64_t offset = int64_t{index} - dirs.FirstIndex;
  Entry entry;
  const char* at = nullptr;
  if (offset >= 0 && offset < dirs.Count) {
    const Place place = Locate(dirs, offset);
    at = dirs.Chunks[place.Chunk].data() + place.At;
    entry = ReadEntry(at, place.Parent);
  }
  if (at == nullptr || entry.Emptied) {
    state->DirPrefix.assign(1, '\\');
    dirs.PrefixFrom = DirText();
    dirs.PrefixFrom.Size = 1;
    return 0;
  }
  const size_t kept = Rebuild(dirs, &dirs.PrefixFrom, &state->DirPrefix, entry.Parent,
                              at + entry.Size, static_cast<size_t>(entry.Length), true);
  dirs.PrefixFrom.Index = index;
  dirs.PrefixFrom.Self = dirs.NodeIndex == index ? dirs.Node : -1;
  return kept;
}

void EmptyDir(ScanState* state, int32_t index) {
  DirList& dirs = state->Dirs;
  const int64_t offset = int64_t{index} - dirs.FirstIndex;
  if (offset < 0 || offset >= dirs.Count) return;
  const Place place = Locate(dirs, offset);
  char& first = dirs.Chunks[place.Chunk][place.At];
  const Entry entry = ReadEntry(&first, place.Parent);
  if (!entry.Emptied) {
    first = static_cast<char>(first | 1);
    // The node made of this entry lives on while its children wait; no
    // more can be placed under it.
    if (dirs.NodeIndex == index) {
      dirs.NodeIndex = -1;
      dirs.Node = -1;
    }
    if (entry.Parent >= 0) Release(&dirs, entry.Parent);
  }
  // The text stays in Cached, where the next entry's rebuild may start from.
  if (dirs.CachedFrom.Index == index) dirs.CachedFrom.Index = -1;
  if (dirs.PrefixFrom.Index == index) dirs.PrefixFrom.Index = -1;
  // Entries are emptied front to back; drop the emptied front for good.
  while (dirs.Count > 0 && dirs.FirstIndex < std::numeric_limits<int32_t>::max() &&
         IsEmptyText(ReadEntry(dirs.Chunks.front().data() + dirs.ReadAt, dirs.FrontParent))) {
    DropFirst(&dirs);
  }
}

size_t DirListBytes(const DirList& dirs) {
  size_t bytes =
      dirs.Nodes.capacity() * sizeof(DirNode) + dirs.FreeNodes.capacity() * sizeof(int32_t);
  const size_t inPlace = std::string().capacity();
  for (const DirNode& node : dirs.Nodes) {
    if (node.Name.capacity() > inPlace) bytes += node.Name.capacity() + 1;
  }
  for (const std::string& chunk : dirs.Chunks) bytes += chunk.capacity();
  return bytes;
}

DirListHeld DirListHolds(const DirList& dirs) {
  DirListHeld held;
  held.FirstIndex = dirs.FirstIndex;
  held.Count = dirs.Count;
  held.Chunks = dirs.Chunks.size();
  held.Parents = dirs.Nodes.size() - dirs.FreeNodes.size();
  return held;
}
