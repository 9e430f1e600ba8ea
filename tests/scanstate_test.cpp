// The store of waiting directories: indices, texts kept whole or below a
// parent, gaps, and what it holds while a deep, wide tree waits.
#include "scanner/scanstate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(ScanStateTest, ManyIndicesComeBackInOrderUntilEmptied) {
  ScanState state;
  for (int32_t i = 0; i <= 320; ++i) {
    state.LastDir = i;
    std::string text = "d";
    text += std::to_string(i);  // GCC 12 wrongly warns of an overlap in "d" + ...
    ASSERT_TRUE(PlaceDir(&state, text));
  }
  EXPECT_EQ(DirEntry(state, 0), "d0");
  EXPECT_EQ(DirEntry(state, 111), "d111");
  EXPECT_EQ(DirEntry(state, 320), "d320");
  EXPECT_EQ(DirEntry(state, 321), "");
  EmptyDir(&state, 0);
  EmptyDir(&state, 1);
  EXPECT_EQ(DirEntry(state, 1), "");
  EXPECT_EQ(DirEntry(state, 2), "d2");
  EXPECT_EQ(DirListHolds(state.Dirs).Count, 319);
}

TEST(ScanStateTest, TextsComeBackExactlyWhateverTheirForm) {
  // Entry 0 is the start; the others are kept below it where they can be.
  const std::vector<std::string> paths = {
      "C:\\T",
      "C:\\T\\a",
      "C:\\Tx\\a",  // shares the start's bytes but is not below it
      "C:\\T",      // the start again
      "C:\\T\\",    // below it, with an empty name
      "D:\\other",
      "",
      "C:\\T\\" + std::string(70000, 'n'),  // longer than a chunk
      "C:\\T\\b\\c",
      std::string("C:\\T\\nul\0in", 12),
  };
  ScanState state;
  for (size_t i = 0; i < paths.size(); ++i) {
    state.LastDir = static_cast<int32_t>(i);
    ASSERT_TRUE(PlaceDir(&state, paths[i]));
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(DirEntry(state, static_cast<int32_t>(i)), paths[i]) << i;
  }
  // In any order of asking, too.
  EXPECT_EQ(DirEntry(state, 8), paths[8]);
  EXPECT_EQ(DirEntry(state, 1), paths[1]);
  // An index placed once cannot be placed again.
  state.LastDir = 5;
  EXPECT_FALSE(PlaceDir(&state, "C:\\T\\again"));
  EXPECT_EQ(DirEntry(state, 5), paths[5]);
  // An entry emptied out of turn reads empty, and the front moves past it
  // when its turn comes.
  EmptyDir(&state, 2);
  EXPECT_EQ(DirEntry(state, 2), "");
  EmptyDir(&state, 0);
  EXPECT_EQ(DirListHolds(state.Dirs).FirstIndex, 1);
  EmptyDir(&state, 1);
  EXPECT_EQ(DirListHolds(state.Dirs).FirstIndex, 3);
  EXPECT_EQ(DirEntry(state, 3), paths[3]);
}

TEST(ScanStateTest, GapsHoldTheEmptyTextAndAreDroppedWithTheFront) {
  ScanState state;
  ASSERT_TRUE(PlaceDir(&state, "C:\\T"));
  state.LastDir = 4;
  ASSERT_TRUE(PlaceDir(&state, "C:\\T\\d"));
  EXPECT_EQ(DirEntry(state, 2), "");
  EXPECT_EQ(DirListHolds(state.Dirs).Count, 5);
  EmptyDir(&state, 0);
  EXPECT_EQ(DirListHolds(state.Dirs).FirstIndex, 4);
  EXPECT_EQ(DirEntry(state, 4), "C:\\T\\d");
}

// Nodes still in use: parents that something waiting below refers to.
size_t LiveNodes(const DirList& dirs) { return DirListHolds(dirs).Parents; }

// Lists entry CurDir as the walk does: its text, then its children.
void ListAs(ScanState* state, const std::vector<std::string>& children) {
  for (const std::string& name : children) {
    ++state->LastDir;
    ASSERT_TRUE(PlaceChild(state, name, DirKey{static_cast<uint64_t>(state->LastDir), 1}));
  }
  EmptyDir(state, state->CurDir);
  ++state->CurDir;
}

TEST(ScanStateTest, ChildrenComeBackBelowTheirParentWhateverItsForm) {
  ScanState state;
  const std::vector<std::string> whole = {"C:\\T", "C:\\T\\a", "C:\\T\\b", "", "D:\\o"};
  for (size_t i = 0; i < whole.size(); ++i) {
    state.LastDir = static_cast<int32_t>(i);
    ASSERT_TRUE(PlaceDir(&state, whole[i]));
  }
  struct Child {
    int32_t Parent;
    std::string Name;
    std::string Text;
    DirKey Key;  // any value, kept whole
  };
  const std::vector<Child> children = {
      {1, "x", "C:\\T\\a\\x", {UINT64_MAX, UINT64_MAX}},
      {1, "", "C:\\T\\a\\", {0, 0}},
      {3, "z", "\\z", {127, 128}},
      {4, "y", "D:\\o\\y", {1ull << 63, 2049}},
      {4, std::string(300, 'l'), "D:\\o\\" + std::string(300, 'l'), {16384, 0}},
  };
  for (const Child& child : children) {
    state.CurDir = child.Parent;
    ++state.LastDir;
    ASSERT_TRUE(PlaceChild(&state, child.Name, child.Key)) << child.Text;
  }
  // Children of children, the next link of a chain.
  state.CurDir = 5;
  state.LastDir = 10;
  const DirKey deeper = {77, 3};
  ASSERT_TRUE(PlaceChild(&state, "deeper", deeper));
  // Each child gives back its key, its parent's and its grandparent's; an
  // entry placed whole has none to check, and its children's parent key is
  // the zero key.
  for (int32_t index = 5; index <= 10; ++index) {
    SCOPED_TRACE(index);
    QueuedDir queued;
    ASSERT_TRUE(DirQueued(state, index, &queued));
    if (index == 10) {
      EXPECT_EQ(queued.Key, deeper);
      EXPECT_EQ(queued.Parent, children[0].Key);
      EXPECT_EQ(queued.Grandparent, DirKey());
    } else {
      EXPECT_EQ(queued.Key, children[static_cast<size_t>(index - 5)].Key);
      EXPECT_EQ(queued.Parent, DirKey());
      EXPECT_EQ(queued.Grandparent, DirKey());
    }
  }
  QueuedDir none;
  EXPECT_FALSE(DirQueued(state, 1, &none));
  EXPECT_FALSE(DirQueued(state, 11, &none));
  // Asked for in an order that keeps the last text, then one that does not.
  const std::vector<int32_t> order = {5, 6, 10, 8, 9, 7, 5, 10, 0, 6};
  for (int32_t index : order) {
    const std::string expected = index < 5     ? whole[static_cast<size_t>(index)]
                                 : index == 10 ? "C:\\T\\a\\x\\deeper"
                                               : children[static_cast<size_t>(index - 5)].Text;
    EXPECT_EQ(DirEntry(state, index), expected) << index;
  }
  // Below an emptied entry nothing can be placed; nor at an index held.
  EmptyDir(&state, 2);
  state.CurDir = 2;
  state.LastDir = 11;
  EXPECT_FALSE(PlaceChild(&state, "gone", DirKey()));
  state.CurDir = 1;
  state.LastDir = 9;
  EXPECT_FALSE(PlaceChild(&state, "again", DirKey()));
  EXPECT_EQ(DirEntry(state, 9), children[4].Text);
}

// DirPrefix, rebuilt in place as the walk lists one directory after
// another: always the entry's text and "\", and the bytes said kept are
// those of the prefix before.
TEST(ScanStateTest, ThePrefixIsRebuiltFromWhatItKeptInAnyOrderOfTheTree) {
  struct Listed {
    std::vector<std::string> Children;
  };
  // Breadth first: a start with three children, a chain below the first,
  // siblings with and without children, and an empty name.
  const std::vector<Listed> walk = {
      {{"a", "bb", "c"}},
      {{"x"}},
      {{"y1", "y2"}},
      {{}},
      {{"deep"}},
      {{}},
      {{""}},
      {{"z"}},
      {{}},
      {{}},
  };
  ScanState state;
  ASSERT_TRUE(PlaceDir(&state, "C:\\T"));
  std::string before;
  for (const Listed& listed : walk) {
    SCOPED_TRACE(state.CurDir);
    const size_t kept = SetDirPrefix(&state);
    const std::string text = DirEntry(state, state.CurDir);
    EXPECT_EQ(state.DirPrefix, text + "\\");
    ASSERT_LE(kept, before.size());
    EXPECT_EQ(state.DirPrefix.compare(0, kept, before, 0, kept), 0);
    before = state.DirPrefix;
    ListAs(&state, listed.Children);
  }
  EXPECT_EQ(state.CurDir, state.LastDir + 1);
  // Written by another hand, the prefix is built afresh, and nothing of it
  // is said kept.
  StartDirsAt(&state, 20);
  ASSERT_TRUE(PlaceDir(&state, "D:\\U"));
  SetDirPrefix(&state);
  ListAs(&state, {"v"});
  state.DirPrefix = "C:\\T\\a\\";
  EXPECT_EQ(SetDirPrefix(&state), 0u);
  EXPECT_EQ(state.DirPrefix, "D:\\U\\v\\");
}

TEST(ScanStateTest, WaitingDirectoriesCostTheirNamesNotTheirDepth) {
  // A chain 200 deep of 255-byte names, 2,000 directories at its bottom,
  // and below every other one of those, one more: the old way of holding
  // whole paths would take 2,000 times 51 KB.
  const size_t depth = 200;
  const int32_t wide = 2000;
  auto name = [](char c, size_t i) {
    std::string text = std::to_string(i);
    text.resize(255, c);
    return text;
  };
  ScanState state;
  ASSERT_TRUE(PlaceDir(&state, "C:\\T"));
  std::string path = "C:\\T";
  for (size_t d = 1; d <= depth; ++d) {
    ASSERT_EQ(DirEntry(state, state.CurDir), path);
    ListAs(&state, {name('c', d)});
    path.append(1, '\\').append(name('c', d));
  }
  EXPECT_EQ(LiveNodes(state.Dirs), depth);
  std::vector<std::string> bottom;
  for (int32_t i = 0; i < wide; ++i) bottom.push_back(name('w', static_cast<size_t>(i)));
  ASSERT_EQ(DirEntry(state, state.CurDir), path);
  ListAs(&state, bottom);
  const size_t held = DirListBytes(state.Dirs);
  EXPECT_LT(held, size_t{wide} * 260 + depth * 400 + 6 * 65536);
  for (int32_t i = 0; i < wide; ++i) {
    ASSERT_EQ(DirEntry(state, state.CurDir), path + "\\" + bottom[static_cast<size_t>(i)]);
    if (i % 2 == 0) {
      ListAs(&state, {"g"});
    } else {
      ListAs(&state, {});
    }
  }
  // The chain and the directories with something waiting below them stay;
  // those without are gone.
  EXPECT_EQ(LiveNodes(state.Dirs), depth + 1 + wide / 2);
  for (int32_t i = 0; i < wide; i += 2) {
    ASSERT_EQ(DirEntry(state, state.CurDir), path + "\\" + bottom[static_cast<size_t>(i)] + "\\g");
    ListAs(&state, {});
  }
  EXPECT_EQ(state.CurDir, state.LastDir + 1);
  EXPECT_EQ(DirListHolds(state.Dirs).Count, 0);
  EXPECT_EQ(DirListHolds(state.Dirs).Chunks, 0u);
  EXPECT_EQ(LiveNodes(state.Dirs), 0u);
}

}  // namespace
